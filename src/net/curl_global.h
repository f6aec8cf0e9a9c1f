// libcurl's process-wide initialisation, done once for every user of libcurl.
#pragma once

namespace bridge {

void ensure_curl_global_init();

}  // namespace bridge
