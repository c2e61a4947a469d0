/* The plug-in contract between a ProBoard-style host and a module, spelled in C for
 * LP64 Unix. Both sides include this header: the modules through host/host.h, our host
 * (board/) and the tests' fake host directly. Nothing here may change without changing
 * both sides.
 *
 *   VARIABLE BLOCK CELL   DOS OFFSET   HOLDS
 *   0                     0x00         pointer to the user record
 *   9                     0x24         node number (value, from 1)
 *   14                    0x38         pointer to the system directory text, with its "/"
 *   15                    0x3C         pointer to the configuration record
 *
 *   RECORD         OFFSET   SIZE   MEANING
 *   user           0x060    2      signed: MARKLIST's .ini key
 *   user           0x232    2      screen lines
 *   user           0x260    4      flags; any bit of 0x6002 = terminal takes cursor positioning
 *   user           0x266    125    mail-check set (area n = bit (n-1)%8 of byte (n-1)/8)
 *   user           0x2E3    125    combined set
 *   user           0x382    2      current message area
 *   configuration  0x1BC    2      signed: node count
 *   area           0x004    -      name, zero-terminated within the record
 *   area           0x0AA    2x3    the three access words (0xAA, 0xAC, 0xAE)
 *
 * Integers are little-endian.
 */
#ifndef HOST_BINDING_H
#define HOST_BINDING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*KeyFilter)(void *context, uint16_t key); /* 1 = taken */
typedef struct {
  uint16_t ax, bx, cx, dx, si, di, flags;
} Registers; /* AL = low byte of ax */

enum {
  HOST_VARIABLE_CELLS = 36,
  HOST_SERVICE_SLOTS = 256,

  CELL_USER_RECORD = 0,
  CELL_NODE_NUMBER = 9,
  CELL_SYSTEM_DIRECTORY = 14,
  CELL_CONFIG_RECORD = 15,

  USER_RECORD_SIZE = 1024,
  CONFIG_RECORD_SIZE = 1024,
  AREA_RECORD_SIZE = 500,
  AREA_SET_SIZE = 125,
  AREA_SET_AREAS = 1000,

  USER_INI_KEY = 0x60,
  USER_SCREEN_LINES = 0x232,
  USER_FLAGS = 0x260,
  USER_MAIL_CHECK_SET = 0x266,
  USER_COMBINED_SET = 0x2E3,
  USER_CURRENT_AREA = 0x382,
  USER_FLAGS_CURSOR_POSITIONING = 0x6002,

  CONFIG_NODE_COUNT = 0x1BC,

  AREA_NAME = 4,
  AREA_ACCESS_FIRST = 0xAA,
  AREA_ACCESS_SECOND = 0xAC,
  AREA_ACCESS_THIRD = 0xAE,

  KEY_HOOK_TYPE = 6,

  /* After a remote ESC a module polls this many times, without pause, for the rest of a
   * key sequence before it takes the ESC as the Esc key. */
  SEQUENCE_POLLS = 1000
};

/* The node activity file in the system directory, shared by all nodes:
 *
 *   OFFSET           SIZE  MEANING
 *   (node - 1) x 31  31    the node's activity text (code page 437), at most 30
 *                          characters, then zero bytes
 */
#define NODE_FILE_NAME "ZEPHYR.ON"
enum { NODE_RECORD_SIZE = 31, NODE_TEXT_LIMIT = 30 };

/* The service slots, one line each: X(number, NAME, Name, result, (parameters)). Each is
 * expanded into SLOT_NAME = number and the slot's C type SlotName; C++ code reaches them
 * through the templates at the end of this file, so no table is written twice. */
#define HOST_SLOTS(X) \
  X(9,   OPEN_FILE,           OpenFile,          void *,   (const char *path, const char *mode)) \
  X(11,  SEEK,                Seek,              int,      (void *file, int32_t position)) \
  X(16,  CLOSE,               Close,             int,      (void *file)) \
  X(23,  PUT_CHARACTER,       PutCharacter,      void,     (int character)) \
  X(26,  WRITE,               Write,             size_t,   (const void *buffer, size_t size, size_t count, void *file)) \
  X(27,  PRINT,               Print,             void,     (const char *format, ...)) \
  X(31,  FORMAT,              Format,            int,      (char *buffer, size_t capacity, const char *format, ...)) \
  X(50,  UPPER_CASE,          UpperCase,         int,      (int character)) \
  X(52,  INTERRUPT,           Interrupt,         void,     (int number, Registers *in, Registers *out)) \
  X(69,  FILE_TEST,           FileTest,          int,      (const char *path, int mode)) \
  X(73,  DECIMAL,             Decimal,           int,      (const char *text)) \
  X(87,  COPY_BYTES,          CopyBytes,         void *,   (void *destination, const void *source, size_t count)) \
  X(89,  COPY_TEXT,           CopyText,          char *,   (char *destination, size_t capacity, const char *source)) \
  X(90,  COPY_AT_MOST,        CopyAtMost,        char *,   (char *destination, const char *source, size_t n)) \
  X(97,  FIND_CHARACTER,      FindCharacter,     char *,   (const char *text, int character)) \
  X(100, FIND_LAST_CHARACTER, FindLastCharacter, char *,   (const char *text, int character)) \
  X(102, FIND_TEXT,           FindText,          char *,   (const char *text, const char *part)) \
  X(103, NEXT_TOKEN,          NextToken,         char *,   (char *text, const char *delimiters)) \
  X(104, FILL_BYTES,          FillBytes,         void *,   (void *buffer, int value, size_t count)) \
  X(105, TEXT_LENGTH,         TextLength,        size_t,   (const char *text)) \
  X(108, COMPARE_TEXTS,       CompareTexts,      int,      (const char *a, const char *b)) \
  X(118, TIME,                Time,              uint32_t, (void *unused)) \
  X(132, WAIT_CHARACTER,      WaitCharacter,     int,      (void)) \
  X(135, LOG,                 Log,               void,     (int level, const char *format, ...)) \
  X(138, READ_AREA,           ReadArea,          int,      (int area, void *record)) \
  X(143, ACCESS_TEST,         AccessTest,        int,      (uint16_t first, uint16_t second, uint16_t third)) \
  X(146, INSTALL_HOOK,        InstallHook,       void,     (int type, KeyFilter filter, void *context)) \
  X(178, YES_NO,              YesNo,             int,      (int value)) \
  X(179, POLL_CHARACTER,      PollCharacter,     int,      (void)) \
  X(186, REMOVE_HOOK,         RemoveHook,        void,     (int type, KeyFilter filter, void *context)) \
  X(187, LAST_REMOTE,         LastRemote,        int,      (void)) \
  X(188, MOVE_CURSOR,         MoveCursor,        void,     (int column, int row)) \
  X(189, SET_COLOUR,          SetColour,         void,     (int attribute)) \
  X(193, READ_INI,            ReadIni,           int,      (const char *path, const char *key, char *buffer, int capacity)) \
  X(195, AREA_COUNT,          AreaCount,         int,      (void))

#define HOST_SLOT_NUMBER(number, NAME, Name, Result, Parameters) SLOT_##NAME = number,
enum { HOST_SLOTS(HOST_SLOT_NUMBER) };
#undef HOST_SLOT_NUMBER

#define HOST_SLOT_TYPEDEF(number, NAME, Name, Result, Parameters) typedef Result(*Slot##Name) Parameters;
HOST_SLOTS(HOST_SLOT_TYPEDEF)
#undef HOST_SLOT_TYPEDEF

/* The module file's three exports. */
typedef int (*ModuleMainFunction)(int argc, char **argv);
#define MODULE_SYMBOL_VARIABLE_BLOCK "hostVariableBlock"
#define MODULE_SYMBOL_SERVICE_SLOTS "hostServiceSlots"
#define MODULE_SYMBOL_MAIN "ModuleMain"
#define MODULE_STANDALONE_TEXT "ProBoard SDK 2.10\n"

#ifdef __cplusplus
}

namespace binding {

// Slot<N>::Type is slot N's C type; only the slots of the list have one.
template <int N> struct Slot;
#define HOST_SLOT_TRAITS(number, NAME, Name, Result, Parameters)                                 \
  template <> struct Slot<number> {                                                               \
    using Type = Slot##Name;                                                                      \
  };
HOST_SLOTS(HOST_SLOT_TRAITS)
#undef HOST_SLOT_TRAITS

// Writes a host's slot table: null everywhere, then each slot of the list from the static
// member function of `Services` named as the slot (Services::OpenFile for slot 9). A
// function whose type is not its slot's, or a slot without a function, does not compile.
template <class Services> void FillSlotTable(void **table) {
  for (int slot = 0; slot < HOST_SERVICE_SLOTS; ++slot) table[slot] = nullptr;
#define HOST_SLOT_PUT(number, NAME, Name, Result, Parameters)                                    \
  table[number] = reinterpret_cast<void *>(static_cast<Slot##Name>(&Services::Name));
  HOST_SLOTS(HOST_SLOT_PUT)
#undef HOST_SLOT_PUT
}

// Calls `visit(number, name)` for each slot of the list, in order.
template <class Visit> void ForEachSlot(Visit visit) {
#define HOST_SLOT_VISIT(number, NAME, Name, Result, Parameters) visit(number, #Name);
  HOST_SLOTS(HOST_SLOT_VISIT)
#undef HOST_SLOT_VISIT
}

} // namespace binding
#endif

#endif
