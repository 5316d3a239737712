/*
 * Registers the page scheme on a web context and answers its requests from a table of page files.
 * on_page_request asks serve_page_file for the path and hands the result, or a 404 text, to
 * respond, which builds the reply with its policy header. The table reaches the callback through a
 * SchemeData that the context holds from registration on and deletes through the given function.
 */
#include "shell/page_scheme.h"

#include <string>

#include "config/app_context.h"

namespace kestrum {

namespace {

struct SchemeData {
  std::span<const PageFile> files;
};

// A document the page's policy would not cover gets one that can run nothing at all.
constexpr const char* kNotFoundPolicy = "default-src 'none'; sandbox";

// The unrefs at the end drop only this function's own references: the stream keeps the bytes and
// the response keeps the stream for as long as the engine reads them.
void respond(WebKitURISchemeRequest* request, int status, std::string bytes, std::string_view content_type,
             std::string_view policy) {
  // The string moves to the heap so that the GBytes can point into it without another copy; the
  // free function deletes it when the last reference goes.
  auto* bytes_copy = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes_copy->data(), bytes_copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  // A string_view need not end in a null byte, which the C calls below rely on.
  const std::string type(content_type);
  const std::string policy_text(policy);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy_text.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedFile> served;
  if (uri != nullptr && path != nullptr && is_app_page_uri(uri)) served = serve_page_file(scheme->files, path);
  // Empty for a null address and for one outside the app's pages as well as for a path that
  // serve_page_file does not answer.
  if (!served) {
    // A plain answer, not a load failure: a failed load would show the engine's error page,
    // a document of our origin that runs scripts without the page's policy.
    respond(request, 404, "Not found\n", "text/plain; charset=utf-8", kNotFoundPolicy);
    return;
  }
  respond(request, 200, std::move(served->bytes), served->content_type, served->content_security_policy);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::span<const PageFile> files) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, new SchemeData{files},
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace kestrum
