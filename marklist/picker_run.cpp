#include "marklist/picker_run.h"

namespace marklist {

// The interactive picker arrives with its own change; until then a picker mode ends here.
void RunPicker(Mode, const char *) {}

} // namespace marklist
