// The temporary folders of the upload jobs still running. The end of the program removes
// them even when a job still waits on the network past the quit's bound, so no archive
// outlives the program; a job that is still sending reads from the file it already opened.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace kestrum {

class JobFolders {
 public:
  // Lists the folder of a job that starts. False once the program is ending: the job then
  // removes its folder itself and stops.
  bool add(const std::filesystem::path& folder);
  // The job removed its folder itself.
  void forget(const std::filesystem::path& folder);
  // Refuses every later add() and hands each folder still listed to `remove`, once.
  void close(const std::function<void(const std::filesystem::path&)>& remove);

 private:
  std::mutex mutex_;
  std::set<std::filesystem::path> folders_;
  bool closed_ = false;
};

}  // namespace kestrum
