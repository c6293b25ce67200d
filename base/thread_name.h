// Names the calling thread for debuggers and process listings. Linux keeps 15 bytes of a name;
// longer names are cut at a UTF-8 character boundary rather than refused.
#pragma once

#include <string_view>

namespace base {

void set_current_thread_name(std::string_view name);

}  // namespace base
