// The machine's offset from UTC at an instant, for records that do not
// carry the offset of their run (LocalOffsetPosix.cpp, LocalOffsetWin32.cpp).
#pragma once

// Minutes east of UTC at the instant, given in seconds since 1970 (UTC).
int localOffsetMinutes(long long utcSeconds);
