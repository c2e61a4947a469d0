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

  KEY_HOOK_TYPE = 6
};

/* Service slot numbers and the C type of each slot. */
enum {
  SLOT_OPEN_FILE = 9,
  SLOT_SEEK = 11,
  SLOT_CLOSE = 16,
  SLOT_PUT_CHARACTER = 23,
  SLOT_WRITE = 26,
  SLOT_PRINT = 27,
  SLOT_FORMAT = 31,
  SLOT_UPPER_CASE = 50,
  SLOT_INTERRUPT = 52,
  SLOT_FILE_TEST = 69,
  SLOT_DECIMAL = 73,
  SLOT_COPY_BYTES = 87,
  SLOT_COPY_TEXT = 89,
  SLOT_COPY_AT_MOST = 90,
  SLOT_FIND_CHARACTER = 97,
  SLOT_FIND_LAST_CHARACTER = 100,
  SLOT_FIND_TEXT = 102,
  SLOT_NEXT_TOKEN = 103,
  SLOT_FILL_BYTES = 104,
  SLOT_TEXT_LENGTH = 105,
  SLOT_COMPARE_TEXTS = 108,
  SLOT_TIME = 118,
  SLOT_WAIT_CHARACTER = 132,
  SLOT_LOG = 135,
  SLOT_READ_AREA = 138,
  SLOT_ACCESS_TEST = 143,
  SLOT_INSTALL_HOOK = 146,
  SLOT_YES_NO = 178,
  SLOT_POLL_CHARACTER = 179,
  SLOT_REMOVE_HOOK = 186,
  SLOT_LAST_REMOTE = 187,
  SLOT_MOVE_CURSOR = 188,
  SLOT_SET_COLOUR = 189,
  SLOT_READ_INI = 193,
  SLOT_AREA_COUNT = 195
};

typedef void *(*SlotOpenFile)(const char *path, const char *mode);
typedef int (*SlotSeek)(void *file, int32_t position);
typedef int (*SlotClose)(void *file);
typedef void (*SlotPutCharacter)(int character);
typedef size_t (*SlotWrite)(const void *buffer, size_t size, size_t count, void *file);
typedef void (*SlotPrint)(const char *format, ...);
typedef int (*SlotFormat)(char *buffer, size_t capacity, const char *format, ...);
typedef int (*SlotUpperCase)(int character);
typedef void (*SlotInterrupt)(int number, Registers *in, Registers *out);
typedef int (*SlotFileTest)(const char *path, int mode);
typedef int (*SlotDecimal)(const char *text);
typedef void *(*SlotCopyBytes)(void *destination, const void *source, size_t count);
typedef char *(*SlotCopyText)(char *destination, size_t capacity, const char *source);
typedef char *(*SlotCopyAtMost)(char *destination, const char *source, size_t n);
typedef char *(*SlotFindCharacter)(const char *text, int character);
typedef char *(*SlotFindText)(const char *text, const char *part);
typedef char *(*SlotNextToken)(char *text, const char *delimiters);
typedef void *(*SlotFillBytes)(void *buffer, int value, size_t count);
typedef size_t (*SlotTextLength)(const char *text);
typedef int (*SlotCompareTexts)(const char *a, const char *b);
typedef uint32_t (*SlotTime)(void *unused);
typedef int (*SlotWaitCharacter)(void);
typedef void (*SlotLog)(int level, const char *format, ...);
typedef int (*SlotReadArea)(int area, void *record);
typedef int (*SlotAccessTest)(uint16_t first, uint16_t second, uint16_t third);
typedef void (*SlotHook)(int type, KeyFilter filter, void *context);
typedef int (*SlotYesNo)(int value);
typedef int (*SlotPollCharacter)(void);
typedef int (*SlotLastRemote)(void);
typedef void (*SlotMoveCursor)(int column, int row);
typedef void (*SlotSetColour)(int attribute);
typedef int (*SlotReadIni)(const char *path, const char *key, char *buffer, int capacity);
typedef int (*SlotAreaCount)(void);

/* The module file's three exports. */
typedef int (*ModuleMainFunction)(int argc, char **argv);
#define MODULE_SYMBOL_VARIABLE_BLOCK "hostVariableBlock"
#define MODULE_SYMBOL_SERVICE_SLOTS "hostServiceSlots"
#define MODULE_SYMBOL_MAIN "ModuleMain"
#define MODULE_STANDALONE_TEXT "ProBoard SDK 2.10\n"

#ifdef __cplusplus
}
#endif

#endif
