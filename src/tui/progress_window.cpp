#include "tui/progress_window.h"

#include <cstdlib>

void prepStart(long long, const char*) {}
void prepUpdate(long long) {}
void prepStop() {}
void progWinDataDeleter::operator()(progWinData_t* data) const { std::free(data); }
progress_handle winSimpleProgress(const char*) { return nullptr; }
void winStatus(int, int, const char*, const char*, ...) {}
void winStatusStop() {}
newtGrid createScaleBar(const char*, int, newtComponent*, newtComponent*) { return nullptr; }
progress_handle winProgress(const char*) { return nullptr; }
void winProgressUpdate(progWinData_t*, int, const char*, const char*, const char*) {}
void winProgressUpdatePkg(progWinData_t*, unsigned long, unsigned long) {}
void winProgressStop(progress_handle) {}
void showProgress(int, void*, unsigned long, unsigned long, int, const char*, const char*, const char*) {}
long long transTotalSize() { return 1; }
