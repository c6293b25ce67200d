// The page side of the command bridge (bridge.js), compiled in.
#pragma once

namespace zelto::shell {

const char* bridge_script_source();

}  // namespace zelto::shell
