#pragma once

namespace marklist {

// "on", "off" or "force" [/M]: changes a whole area set and logs one line.
void RunBulkMode(int argc, char **argv, char *forcedList);

} // namespace marklist
