// A store made to fail, for the tests of what the board does when board.db cannot take a
// write (a full disk, a broken file).
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace support {

// The default VFS with one fault to switch on: every write to a write-ahead log fails, so
// a COMMIT (which in WAL mode is those writes) fails and the transaction rolls back.
class FailingWalVfs {
public:
  static void Install() {
    static FailingWalVfs vfs;
    (void)vfs;
  }
  static inline std::atomic<bool> failing{false};

private:
  struct File {
    sqlite3_file base; // first, as SQLite takes the struct for a sqlite3_file
    sqlite3_file *real;
    bool wal;
  };

  FailingWalVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "failing-wal";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = real_;
    vfs_.xOpen = Open;
    sqlite3_vfs_register(&vfs_, 1); // the default from here on, for every connection
  }

  static sqlite3_file *Real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

  static int Open(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    auto *real = static_cast<sqlite3_vfs *>(vfs->pAppData);
    auto *ours = reinterpret_cast<File *>(file);
    ours->real = reinterpret_cast<sqlite3_file *>(ours + 1);
    ours->wal = (flags & SQLITE_OPEN_WAL) != 0;
    ours->base.pMethods = nullptr;
    const int result = real->xOpen(real, name, ours->real, flags, outFlags);
    if (ours->real->pMethods != nullptr) ours->base.pMethods = Methods(ours->real->pMethods->iVersion);
    return result;
  }

  static const sqlite3_io_methods *Methods(int version) {
    static sqlite3_io_methods methods[4];
    sqlite3_io_methods &m = methods[version];
    m.iVersion = version;
    m.xClose = [](sqlite3_file *f) {
      const int result = Real(f)->pMethods->xClose(Real(f));
      f->pMethods = nullptr;
      return result;
    };
    m.xRead = [](sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); };
    m.xWrite = [](sqlite3_file *f, const void *b, int n, sqlite3_int64 o) {
      if (reinterpret_cast<File *>(f)->wal && failing) return SQLITE_IOERR_WRITE;
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    m.xTruncate = [](sqlite3_file *f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); };
    m.xSync = [](sqlite3_file *f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
    m.xFileSize = [](sqlite3_file *f, sqlite3_int64 *s) { return Real(f)->pMethods->xFileSize(Real(f), s); };
    m.xLock = [](sqlite3_file *f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    m.xUnlock = [](sqlite3_file *f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    m.xCheckReservedLock = [](sqlite3_file *f, int *r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); };
    m.xFileControl = [](sqlite3_file *f, int op, void *a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); };
    m.xSectorSize = [](sqlite3_file *f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    m.xDeviceCharacteristics = [](sqlite3_file *f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); };
    if (version >= 2) {
      m.xShmMap = [](sqlite3_file *f, int i, int s, int e, void volatile **p) {
        return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
      };
      m.xShmLock = [](sqlite3_file *f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); };
      m.xShmBarrier = [](sqlite3_file *f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
      m.xShmUnmap = [](sqlite3_file *f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
    }
    if (version >= 3) {
      m.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); };
      m.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); };
    }
    return &m;
  }

  sqlite3_vfs *real_;
  sqlite3_vfs vfs_;
};

} // namespace support
