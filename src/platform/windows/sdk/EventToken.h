// The one definition the WebView2 SDK takes from the Windows SDK's EventToken.h, which MinGW-w64
// lacks: the token an add_*Event call returns and the matching remove_*Event call takes back.
#pragma once

#include <stdint.h>

typedef struct EventRegistrationToken {
  int64_t value;
} EventRegistrationToken;
