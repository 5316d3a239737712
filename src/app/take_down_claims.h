// The owed take-downs this process is working on now. A row that a job holds (its
// completion or its own deletion still to come, its history row not yet written) or that a
// pass is sending is held here, so that no one else sends it meanwhile; and the passes over
// the owed rows run one at a time.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/upload_service.h"

namespace kestrum {

class TakeDownClaims {
 public:
  // True when no one held the row: the caller holds it now, until release().
  bool claim(UploadService service, std::string_view remote_id);
  void release(UploadService service, std::string_view remote_id);

  // True when the caller is to run a pass now. False while another pass runs: that one then
  // lists the rows once more before it ends, so what was owed meanwhile is sent too.
  bool begin_pass();
  // True when the pass that began is to run once more (a pass was asked for while it ran);
  // false when it has ended.
  bool end_pass();
  // The pass that began never ran (its work was dropped): it ends, and what was asked
  // meanwhile with it.
  void drop_pass();

 private:
  using Key = std::pair<UploadService, std::string>;

  std::mutex mutex_;
  std::set<Key, std::less<>> held_;
  bool pass_running_ = false;
  bool pass_again_ = false;
};

}  // namespace kestrum
