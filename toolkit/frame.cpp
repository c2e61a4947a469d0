#include "toolkit/frame.h"

namespace toolkit {

char AreaNumField[kAreaNumFieldSize];

} // namespace toolkit
