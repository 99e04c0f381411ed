// A 200 x 200 PNG picture of a hard drive, as base64 text.
#pragma once

namespace tellmora::common {

extern const char kHardDrivePngBase64[];

}  // namespace tellmora::common
