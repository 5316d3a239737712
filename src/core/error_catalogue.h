// Every error code the host raises, with its fixed message(s). Codes are compared
// by the page, messages are shown to the user: both are kept byte for byte here.
#pragma once

#include <string_view>

namespace kestrum::errors {

using sv = std::string_view;

// Application core.
inline constexpr sv kSetupError = "SETUP_ERROR";
inline constexpr sv kSetupErrorMessage = "Kestrum could not initialize its local desktop services.";
// STATE_LOCK and STATE_LOCK_ERROR are separate codes with separate texts, and state_lock_error
// raises the second. Compare whole codes: a prefix test for the first would also match the second.
inline constexpr sv kStateLock = "STATE_LOCK";
inline constexpr sv kStateLockMessage = "Kestrum could not read its local settings.";
inline constexpr sv kStateLockError = "STATE_LOCK_ERROR";
inline constexpr sv kStateLockErrorMessage = "The local application state is temporarily unavailable.";
inline constexpr sv kBackgroundTaskError = "BACKGROUND_TASK_ERROR";
inline constexpr sv kBackgroundTaskErrorMessage = "A local background task failed.";
// Also covers entries refused before the store is reached: check_credential_name turns down a
// 514-byte name with this code, and the exact reason is kept in the internal cause.
inline constexpr sv kCredentialStoreError = "CREDENTIAL_STORE_ERROR";
inline constexpr sv kCredentialStoreErrorMessage = "The system credential manager could not complete the operation.";
// Raised when the cache lock cannot be taken, not when the platform store fails.
// OsCredentialStore::set and delete_entry take that lock after the backend call, so the store may
// already hold the new state when this code arrives.
inline constexpr sv kCredentialCacheError = "CREDENTIAL_CACHE_ERROR";
inline constexpr sv kCredentialCacheErrorMessage = "The in-memory credential cache is unavailable.";
inline constexpr sv kWindowNotFound = "WINDOW_NOT_FOUND";
inline constexpr sv kWindowNotFoundMessage = "The Quick Drop window is unavailable.";
inline constexpr sv kWindowError = "WINDOW_ERROR";
inline constexpr sv kWindowShowMessage = "Quick Drop could not be shown.";
inline constexpr sv kWindowFocusMessage = "Quick Drop could not receive focus.";
inline constexpr sv kShortcutRegistrationFailed = "SHORTCUT_REGISTRATION_FAILED";
inline constexpr sv kShortcutRegistrationFailedMessage = "Quick Drop could not update its global shortcut.";
inline constexpr sv kShortcutUnavailable = "SHORTCUT_UNAVAILABLE";
inline constexpr sv kShortcutUnavailableMessage = "This shortcut is unavailable. Choose another key combination.";
// Has no fixed text here: discord_native_error takes the message from its caller and sets no
// internal cause, so what is passed reaches the page. Text meant for diagnostics belongs in
// with_cause.
inline constexpr sv kDiscordNativeError = "DISCORD_NATIVE_ERROR";
inline constexpr sv kDiscordNotConnected = "DISCORD_NOT_CONNECTED";
inline constexpr sv kDiscordNotConnectedMessage = "Connect Discord before selecting a friend or sending a message.";

// Local history store.
inline constexpr sv kDatabaseError = "DATABASE_ERROR";
// database_error uses this one text whatever the failure was. The underlying text travels as the
// internal cause, which page_json leaves out and debug_string shows.
inline constexpr sv kDatabaseErrorMessage = "The local database could not complete the operation.";
inline constexpr sv kSerializationError = "SERIALIZATION_ERROR";
inline constexpr sv kSerializationErrorMessage = "Local data could not be decoded.";
inline constexpr sv kIoError = "IO_ERROR";
inline constexpr sv kIoErrorMessage = "A local file operation failed.";
// invalid_input pairs this code with the message its caller passes, so the code alone does not say
// which input was refused. A refusal that the page must handle differently needs a code of its
// own.
inline constexpr sv kInvalidInput = "INVALID_INPUT";
inline constexpr sv kUnsupportedLanguageMessage = "Unsupported language.";
inline constexpr sv kUnsupportedThemeMessage = "Unsupported theme.";
// Both bounds are written into the literal, not built from a constant, so a change of the accepted
// range has to be repeated here.
inline constexpr sv kRetentionRangeMessage = "History retention must be between 1 and 3650 days.";
inline constexpr sv kShortcutInvalidMessage = "The shortcut is invalid.";
inline constexpr sv kFileSizeTooLargeMessage = "File size is too large.";
inline constexpr sv kDiscordSendSizeTooLargeMessage = "Discord send size is too large.";
inline constexpr sv kHistoryNotFound = "HISTORY_NOT_FOUND";
inline constexpr sv kHistoryNotFoundMessage = "The history item no longer exists.";

// Drafts.
inline constexpr sv kNothingSelectedMessage = "No file or folder was selected.";
inline constexpr sv kFileNameNotUnicodeMessage = "A selected file name is not valid Unicode.";
inline constexpr sv kEntryOutsideFolderMessage = "A folder entry is outside the selected folder.";
inline constexpr sv kNoRegularFileMessage = "The selected folder does not contain a regular file.";
inline constexpr sv kTextEmptyMessage = "The text is empty.";
inline constexpr sv kUnsafeArchivePathMessage = "An unsafe archive path was rejected.";
inline constexpr sv kNoRedactionTargetMessage = "No redaction target was selected.";
inline constexpr sv kEmptyFileNameMessage = "An empty file name was rejected.";
inline constexpr sv kLinkRejected = "LINK_REJECTED";
inline constexpr sv kLinkRejectedMessage = "Symbolic links and Windows reparse points are not followed.";
inline constexpr sv kWalkError = "WALK_ERROR";
inline constexpr sv kWalkErrorMessage = "The folder could not be inspected.";
inline constexpr sv kFolderEntryLimit = "FOLDER_ENTRY_LIMIT";
// As worded, exactly 10,000 files are still accepted and the refusal starts at 10,001. The number
// is part of the literal and has to follow the limit.
inline constexpr sv kFolderEntryLimitMessage = "The folder contains more than 10,000 files.";
inline constexpr sv kUploadLimit = "UPLOAD_LIMIT";
// 250 MiB is 250 × 1,048,576 = 262,144,000 bytes, the number upload_limit_error attaches as
// limitBytes. The two are separate literals and must change together.
inline constexpr sv kUploadLimitMessage = "The selected content exceeds the 250 MiB limit.";
inline constexpr sv kTextLimit = "TEXT_LIMIT";
// Names no size, unlike the upload limit's text, so the threshold can move without a change here.
inline constexpr sv kTextLimitMessage = "This text file is too large to inspect completely.";
inline constexpr sv kNotUtf8 = "NOT_UTF8";
inline constexpr sv kNotUtf8Message = "The file is not valid UTF-8 text.";
inline constexpr sv kDraftNotFound = "DRAFT_NOT_FOUND";
inline constexpr sv kDraftNotFoundMessage = "The local draft has expired. Prepare it again.";
inline constexpr sv kArchiveError = "ARCHIVE_ERROR";
inline constexpr sv kArchiveErrorMessage = "The safe ZIP archive could not be created.";

// Secret scanner.
inline constexpr sv kSecretAckRequired = "SECRET_ACK_REQUIRED";
inline constexpr sv kSecretAckRequiredMessage =
    "Review and acknowledge high-confidence secret findings before sharing.";
inline constexpr sv kArchiveScanFailed = "ARCHIVE_SCAN_FAILED";
inline constexpr sv kArchiveScanFailedMessage = "The archive could not be inspected safely.";

// Primary drop service client.
inline constexpr sv kOmbrailUnavailable = "OMBRAIL_UNAVAILABLE";
// This text is French and uses the typographic apostrophe U+2019, three bytes in UTF-8, so "n’a"
// takes five bytes. Replacing it with the ASCII quote changes the bytes, and size() counts bytes,
// not characters.
inline constexpr sv kOmbrailClientStartMessage = "Le client Ombrail Drop n’a pas pu démarrer.";
inline constexpr sv kOmbrailUnavailableMessage = "Ombrail Drop est temporairement indisponible.";
inline constexpr sv kOmbrailInvalidResponse = "OMBRAIL_INVALID_RESPONSE";
inline constexpr sv kOmbrailInvalidResponseMessage = "Ombrail Drop a retourné une réponse invalide.";
inline constexpr sv kOmbrailNetwork = "OMBRAIL_NETWORK";
inline constexpr sv kOmbrailNetworkMessage = "Ombrail Drop ne peut pas être joint.";
inline constexpr sv kOmbrailAuthUnavailable = "OMBRAIL_AUTH_UNAVAILABLE";
inline constexpr sv kOmbrailAuthUnavailableMessage = "L’identité Kestrum n’a pas pu être validée.";
inline constexpr sv kOmbrailFileRejected = "OMBRAIL_FILE_REJECTED";
inline constexpr sv kOmbrailFileRejectedMessage = "Le fichier dépasse la limite Ombrail Drop.";
inline constexpr sv kOmbrailRateLimit = "OMBRAIL_RATE_LIMIT";
inline constexpr sv kOmbrailRateLimitMessage = "Ombrail Drop reçoit trop de demandes.";
inline constexpr sv kOmbrailRequestRejected = "OMBRAIL_REQUEST_REJECTED";
inline constexpr sv kOmbrailRequestRejectedMessage = "Ombrail Drop a refusé la demande.";
inline constexpr sv kOmbrailStorageUnavailable = "OMBRAIL_STORAGE_UNAVAILABLE";
inline constexpr sv kOmbrailStorageUnavailableMessage = "Le stockage Ombrail Drop est temporairement indisponible.";
// A code apart from IO_ERROR, which io_error raises: this text speaks of the prepared file, the
// other of local file operations in general.
inline constexpr sv kFileReadError = "FILE_READ_ERROR";
inline constexpr sv kFileReadErrorMessage = "Le fichier préparé ne peut pas être ouvert.";
// Cancellation has its own code, so it can be told from a failed upload without reading the
// message.
inline constexpr sv kUploadCancelled = "UPLOAD_CANCELLED";
inline constexpr sv kUploadCancelledMessage = "L’upload a été annulé.";
inline constexpr sv kHashError = "HASH_ERROR";
inline constexpr sv kHashErrorMessage = "L’empreinte du flux ne peut pas être finalisée.";

// Upload jobs and GoFile fallback.
inline constexpr sv kUploadServiceError = "UPLOAD_SERVICE_ERROR";
// From here down to kGoFileInvalidShareCodeMessage there are only texts, with no code beside them.
// Whoever raises one has to choose the code, and failures that share a code differ only in their
// message.
inline constexpr sv kGoFileClientStartMessage = "Le client GoFile n’a pas pu démarrer.";
inline constexpr sv kGoFileNetworkMessage = "GoFile ne peut pas être joint.";
inline constexpr sv kGoFileReplyTooLargeMessage = "GoFile a retourné une réponse trop grande.";
inline constexpr sv kGoFileReplyUnreadableMessage = "La réponse GoFile ne peut pas être lue.";
inline constexpr sv kGoFileReplyNotUtf8Message = "GoFile a retourné une réponse non UTF-8.";
inline constexpr sv kGoFileApiStatusMessage = "GoFile a retourné un statut d’API invalide.";
inline constexpr sv kGoFileInvalidReplyMessage = "GoFile a retourné une réponse invalide.";
inline constexpr sv kGoFileNoPageMessage = "GoFile n’a pas retourné de page de téléchargement.";
inline constexpr sv kGoFileInvalidPageMessage = "GoFile a retourné une page invalide.";
inline constexpr sv kGoFileUnexpectedPageMessage = "GoFile a retourné une page inattendue.";
inline constexpr sv kGoFileNoMetadataMessage = "GoFile n’a pas retourné les métadonnées.";
inline constexpr sv kGoFileInvalidShareCodeMessage = "GoFile a retourné un code de partage invalide.";
inline constexpr sv kGoFileTooLarge = "GOFILE_TOO_LARGE";
inline constexpr sv kGoFileTooLargeMessage = "GoFile a refusé la taille du fichier.";
inline constexpr sv kGoFileRateLimit = "GOFILE_RATE_LIMIT";
inline constexpr sv kGoFileRateLimitMessage = "La limite GoFile est atteinte.";
inline constexpr sv kGoFileUnavailable = "GOFILE_UNAVAILABLE";
inline constexpr sv kGoFileUnavailableMessage = "GoFile est temporairement indisponible.";
inline constexpr sv kGoFileError = "GOFILE_ERROR";
inline constexpr sv kGoFileErrorMessage = "GoFile n’a pas pu terminer l’opération.";
inline constexpr sv kInvalidMimeTypeMessage = "Le type MIME préparé est invalide.";
inline constexpr sv kGoFileShareCodeMissingMessage = "Le code de partage GoFile est manquant.";
// Says that both services are down, which neither OMBRAIL_UNAVAILABLE nor GOFILE_UNAVAILABLE
// expresses, since each speaks of one service.
inline constexpr sv kUploadServicesUnavailable = "UPLOAD_SERVICES_UNAVAILABLE";
inline constexpr sv kUploadServicesUnavailableMessage =
    "Ombrail Drop et le secours GoFile sont temporairement indisponibles.";
// The code names the kind of link, not the operation; the two texts that follow tell a refused
// delete from a refused renewal.
inline constexpr sv kLegacyUploadUnsupported = "LEGACY_UPLOAD_UNSUPPORTED";
inline constexpr sv kLegacyDeleteUnsupportedMessage = "Cet ancien lien n’est plus géré par Kestrum.";
inline constexpr sv kLegacyRenewUnsupportedMessage =
    "Cet ancien lien est conservé dans l’historique mais ne peut plus être renouvelé.";
inline constexpr sv kGoFileGuestTokenMissing = "GOFILE_GUEST_TOKEN_MISSING";
// Tells the user what follows from the missing token: the content is not reported as deleted, only
// as left to expire.
inline constexpr sv kGoFileGuestTokenMissingMessage =
    "Le jeton local GoFile est absent. Le contenu temporaire expirera selon la politique GoFile.";
inline constexpr sv kRemoteDeleted = "REMOTE_DELETED";
// English, although the upload texts before it are French. Code that shows these messages cannot
// assume one language per section.
inline constexpr sv kRemoteDeletedMessage = "A deleted remote object cannot receive a new link.";

}  // namespace kestrum::errors
