// Owning pointers for handles of C libraries, released by the library's own function:
// `CHandle<CURL, curl_easy_cleanup> easy(curl_easy_init());`
#pragma once

#include <memory>

namespace kestrum {

template <auto Release>
struct CRelease {
  template <class T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, CRelease<Release>>;

}  // namespace kestrum
