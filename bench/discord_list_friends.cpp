// discord_list_friends over 100,000 friends, as a whole process beside a reference process
// doing the same work written plainly: the same friends text and favourites, a plain JSON
// parse, each display name's search key made once by the same normalisation, one stable
// sort on (favourite, presence, key) and a plain dump. The two answers must be byte for
// byte the same. Each pair also reports both processes' peak memory, and the program
// reports how long the dispatcher's call of the command holds its caller (the window's
// thread in the program).
//
// Usage: bench_discord_list_friends            the comparison
//        bench_discord_list_friends child ours|reference FRIENDS DATABASE
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/fake_shell.h"
#include "core/json.h"
#include "db/database.h"
#include "db/discord_records.h"
#include "discord/discord_commands.h"
#include "discord/friends.h"
#include "support/memory_credential_store.h"
#include "support/scripted_bridge.h"
#include "support/temp_dir.h"

#include "interleaved.h"

extern char** environ;

namespace kestrum {
namespace {

// A multiple of kFavorites, so the favourites can be spaced evenly over the friends: 100,000 /
// 1,000 makes every hundredth friend one.
constexpr int kFriends = 100'000;
constexpr int kFavorites = 1'000;

// Takes the value out of a Result or throws its error text, which main prints before it exits with
// 1. A Result of void has nothing to move out, hence the compile-time branch.
template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().debug_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Distinct for each index and the same in every process: friend 1 gets 300000000000007919. The
// product is computed in unsigned before widening; the largest, 99,999 * 7919 = 791,892,081, still
// fits in 32 bits.
std::string friend_id(int i) { return std::to_string(300'000'000'000'000'000ULL + static_cast<unsigned>(i) * 7919U); }

// Names as people write them: accents, capitals, full-width and Greek letters, repeats.
std::string friends_text() {
  static const char* const kParts[] = {"an", "Élo", "dïe", "ma", "RO", "zoë", "Ωμέ", "ｋａ", "li", "Ñu", "sé", "bo"};
  static const char* const kPresences[] = {"online", "idle", "doNotDisturb", "offline", "unknown"};
  // The fixed seed gives the same text on every run, so results from separate runs measure the
  // same input.
  std::mt19937 random(7);
  std::string out = "[";
  for (int i = 0; i < kFriends; ++i) {
    std::string name;
    // One to four parts out of twelve allow at most 12 + 144 + 1,728 + 20,736 = 22,620 names. With
    // 100,000 friends many names must repeat, which makes the order of ties matter in the
    // comparison.
    for (int p = 0, n = 1 + static_cast<int>(random() % 4); p < n; ++p) name += kParts[random() % std::size(kParts)];
    if (i > 0) out += ',';
    // The values are pasted in without JSON escaping, so name parts and presences must not contain
    // quotes or backslashes.
    out += R"({"user":{"id":")" + friend_id(i) + R"(","username":"user)" + std::to_string(i) +
           R"(","displayName":")" + name + R"(","avatarUrl":)" +
           (i % 2 ? R"("https://cdn.example/avatars/)" + std::to_string(i) + R"(.webp")" : std::string("null")) +
           R"(,"isBot":false},"relationshipKind":"discord","presence":")" + kPresences[random() % 5] +
           R"(","isFavorite":false})";
  }
  return out + "]";
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command itself, over a bridge that hands out this friends text.
std::string ours(const std::string& text, Poisonable<Connection>& database) {
  // Declared before the client, which is built on its api(), so that the client is destroyed
  // first.
  testing::ScriptedBridge bridge;
  bridge.friends = text;
  auto client = must(DiscordClient::create(bridge.api(), 42, "http://127.0.0.1/callback", nullptr,
                                           std::make_shared<testing::MemoryCredentialStore>()));
  return must(discord_list_friends(*client, database, std::nullopt));
}

// The same work, written plainly.
std::string reference(const std::string& text, Poisonable<Connection>& database) {
  // Favourites come from the database alone: the friends text says false for everyone. The lock is
  // a temporary and is released at the end of this statement.
  const auto favorites = must(list_discord_favorites(*must(database.lock())));
  // The ordered variant keeps the members in the order of the text; the default one would sort
  // them by name and the dump could not match byte for byte.
  auto friends = nlohmann::ordered_json::parse(text);
  static const std::vector<std::string> kRank = {"online", "idle", "doNotDisturb", "offline", "unknown"};
  // What the sort compares, plus the friend's place in the parsed array, so that sorting moves
  // these small records and not whole JSON objects.
  struct Key {
    bool favorite;
    std::size_t presence;
    std::string name;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(friends.size());
  for (std::size_t i = 0; i < friends.size(); ++i) {
    auto& f = friends[i];
    const bool favorite = favorites.contains(f["user"]["id"].get<std::string>());
    // The member already exists, so assigning to it keeps its place in the object.
    f["isFavorite"] = favorite;
    // The rank is the position in kRank: online gives 0, offline 3. A presence not in the list
    // would give 5 and sort after the known ones.
    const auto rank = std::find(kRank.begin(), kRank.end(), f["presence"].get<std::string>()) - kRank.begin();
    keys.push_back({favorite, static_cast<std::size_t>(rank),
                    normalize_search_text(f["user"]["displayName"].get<std::string>()), i});
  }
  // An offline favourite comes before an online friend who is not one; presence decides only
  // within the same group, and the key only within the same presence. Friends equal in all three
  // keep the order of the text, which is why the sort must be stable.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (a.presence != b.presence) return a.presence < b.presence;
    return a.name < b.name;
  });
  auto sorted = nlohmann::ordered_json::array();
  // Each index occurs once in keys, so every friend can be moved out instead of copied; the parsed
  // array is not read after this.
  for (const Key& k : keys) sorted.push_back(std::move(friends[k.index]));
  return sorted.dump();
}

// Reading the text and opening the database happen in here, so both sides pay for them in the
// measured time. An exception reaches main and becomes exit status 1, which the parent sees as a
// failed run.
int child(const std::string& side, const std::string& friends_path, const std::string& database_path) {
  const std::string text = read_bytes(friends_path);
  Poisonable<Connection> database(must(open_database(database_path)));
  const std::string answer = side == "ours" ? ours(text, database) : reference(text, database);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  return 0;
}

// The default value stands for a failed run, as returned when the process could not be started.
struct Run {
  bool ok = false;
  double peak_mib = 0;
  double cpu_seconds = 0;  // user and system time: what the work costs, whatever else runs
};

// One whole child process, its output to `output`; its peak resident memory from wait4.
Run run_child(const std::string& self, const std::string& side, const std::string& friends,
              const std::string& database, const std::string& output) {
  std::vector<std::string> argv = {self, "child", side, friends, database};
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay alive and unchanged until the
  // spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child becomes the output file. Truncating it matters because each round
  // writes to the same path, and a shorter answer would otherwise keep the tail of the last one.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), 01 | 0100 | 01000 /* WRONLY|CREAT|TRUNC */, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  // Tries again when the wait returns an error, as it does when a signal interrupts it.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  // A child ended by a signal did not exit normally, so it counts as failed. Linux gives ru_maxrss
  // in KiB, hence the division for MiB.
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, static_cast<double>(usage.ru_maxrss) / 1024.0,
          seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// How long the dispatcher's call of discord_list_friends holds its caller.
double dispatch_hold_ms(const std::string& text, const std::filesystem::path& dir) {
  // The client factory below captures this bridge by reference, so it is declared first and
  // outlives the state.
  testing::ScriptedBridge bridge;
  bridge.friends = text;
  AppState::Sources sources = AppState::default_sources();
  sources.credential_store = [] { return std::make_shared<testing::MemoryCredentialStore>(); };
  sources.discord_client = [&bridge](AppHandle app,
                                     std::shared_ptr<CredentialStore> store) -> Result<std::shared_ptr<DiscordClient>> {
    return KESTRUM_TRY(
        DiscordClient::create(bridge.api(), 42, "http://127.0.0.1/callback", std::move(app), std::move(store)));
  };
  // A database apart from the one the children use, so the favourites set in compare are not in
  // it. Later calls find the files of the first.
  auto state = must(AppState::create(dir / "hold/kestrum.sqlite3", dir / "hold/drafts", nullptr, std::move(sources)));
  Executor executor{4, 2};
  testing::FakeShell shell;
  std::promise<std::string> answered;
  auto future = answered.get_future();
  Dispatcher dispatcher(shell, nullptr, executor);
  dispatcher.manage(state);
  const auto start = std::chrono::steady_clock::now();
  dispatcher.handle_message(R"({"command":"discord_list_friends","args":{"query":null}})",
                            Responder([&](std::string envelope) { answered.set_value(std::move(envelope)); }));
  // Taken as soon as handle_message returns, before the answer is awaited, so work the dispatcher
  // leaves to other threads is not counted.
  const double held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Besides giving the answer to check, this wait keeps the bridge, the shell and the promise
  // alive until the responder has been called.
  const std::string envelope = future.get();
  if (envelope.rfind(R"({"ok":true)", 0) != 0) throw std::runtime_error("the dispatched listing failed");
  return held;
}

int compare(const std::string& self) {
  testing::TempDir dir;
  const std::string friends = (dir / "friends.json").string();
  const std::string database = (dir / "kestrum.sqlite3").string();
  const std::string text = friends_text();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a child reads it.
  std::ofstream(friends, std::ios::binary) << text;
  {
    Connection db = must(open_database(database));
    // One transaction around all the inserts spares a commit to disk for each favourite.
    must(db.execute("BEGIN"));
    // With a step of 100 the favourites are friends 0, 100, 200 and so on up to 99,900.
    for (int i = 0; i < kFavorites; ++i) must(set_discord_favorite(db, friend_id(i * (kFriends / kFavorites)), true));
    must(db.execute("COMMIT"));
  }
  const std::string ours_out = (dir / "ours.out").string();
  const std::string reference_out = (dir / "reference.out").string();
  // This untimed pair checks that the answers are equal, and it also warms the file cache for both
  // sides. The timed rounds check only the exit status.
  if (!run_child(self, "ours", friends, database, ours_out).ok ||
      !run_child(self, "reference", friends, database, reference_out).ok ||
      read_bytes(ours_out) != read_bytes(reference_out)) {
    std::printf("the listings differ\n");
    return 1;
  }
  std::printf("%d friends (%d favourites), %zu bytes of friends text\n", kFriends, kFavorites, text.size());
  // Interleaved pairs, each side a whole process.
  std::vector<double> ours_seconds, reference_seconds, ratios, ours_peak, reference_peak, ours_cpu, reference_cpu;
  // Wall time covers the whole child, from its start to its end. The figures are stored even for a
  // failed run, but the caller then stops before using them.
  const auto timed = [&](const std::string& side, const std::string& out, std::vector<double>& seconds,
                         std::vector<double>& peak, std::vector<double>& cpu) {
    const auto start = std::chrono::steady_clock::now();
    const Run run = run_child(self, side, friends, database, out);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak.push_back(run.peak_mib);
    cpu.push_back(run.cpu_seconds);
    return run.ok;
  };
  for (int round = 0; round < 11; ++round) {
    if (!timed("ours", ours_out, ours_seconds, ours_peak, ours_cpu) ||
        !timed("reference", reference_out, reference_seconds, reference_peak, reference_cpu)) {
      std::printf("a run failed, no comparison\n");
      return 1;
    }
    // Each ratio pairs two runs made one after the other, so a slow spell of the machine tends to
    // touch both. 300 ms against 600 ms gives 0.5, and below 1 means ours was faster.
    ratios.push_back(ours_seconds.back() / reference_seconds.back());
  }
  std::vector<double> holds;
  for (int i = 0; i < 5; ++i) holds.push_back(dispatch_hold_ms(text, dir.path()));
  const auto line = [](const char* side, const std::vector<double>& seconds, const std::vector<double>& peak,
                        const std::vector<double>& cpu) {
    const auto time = bench::spread_of(seconds);
    std::printf("  %-9s median %8.1f ms (min %8.1f, max %8.1f), CPU time median %8.1f ms, peak memory median %6.1f MiB\n",
                side, time.median * 1e3, time.min * 1e3, time.max * 1e3, bench::spread_of(cpu).median * 1e3,
                bench::spread_of(peak).median);
  };
  std::printf("discord_list_friends as a whole process vs plain parse, keys once, stable sort, dump; 11 rounds\n");
  line("ours", ours_seconds, ours_peak, ours_cpu);
  line("reference", reference_seconds, reference_peak, reference_cpu);
  std::printf("  the dispatcher's call holds its caller: median %.3f ms (max %.3f)\n", bench::spread_of(holds).median,
              bench::spread_of(holds).max);
  bench::print_ratio_line("discord_list_friends", ratios);
  return 0;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "child") return kestrum::child(argv[2], argv[3], argv[4]);
    // The children are started from argv[0], and posix_spawn does not search PATH, so it has to be
    // a path that leads to this program.
    return kestrum::compare(argv[0]);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "%s\n", ex.what());
    return 1;
  }
}
