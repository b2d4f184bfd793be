// Transient windows while work goes on: the progress bar of a back-end run,
// the handle that says a progress display exists, the status window of the
// waiting animation, and the package-progress window.
#pragma once

#include <memory>
#include <newt.h>
#include <string>

// The progress window: one at a time.
void prepStart(long long fullValue, const char* title);
void prepUpdate(long long amount);
void prepStop();

using showProgressFn = void (*)(int type, void* handle, unsigned long amount, unsigned long total, int len,
                                const char* name, const char* size, const char* summary);

struct progWinData_t {
    showProgressFn f;
    newtComponent form;
    newtComponent name;
    newtComponent size;
    newtComponent summary;
    newtComponent pkgscale;
    newtComponent pkgpercent;
    newtComponent totalscale;
    newtComponent totalpercent;
    unsigned long oldSize;
    unsigned long curSize;
    int len;
};
using progWinData = progWinData_t;

struct progWinDataDeleter {
    void operator()(progWinData_t* data) const;
};
using progress_handle = std::unique_ptr<progWinData_t, progWinDataDeleter>;

// The token of a progress display: a record with the screen open; without
// it, prints `title` (when given) on a line and returns null.
progress_handle winSimpleProgress(const char* title);

// A window of `width` x `height` with the formatted text; without the screen
// the text is printed without a line end. Paired with winStatusStop.
void winStatus(int width, int height, const char* title, const char* text, ...) __attribute__((format(printf, 4, 5)));
void winStatusStop();

// The package-progress window.
newtGrid createScaleBar(const char* text, int width, newtComponent* scale, newtComponent* percent);
progress_handle winProgress(const char* title);
void winProgressUpdate(progWinData_t* data, int len, const char* name, const char* size, const char* summary);
void winProgressUpdatePkg(progWinData_t* data, unsigned long amount, unsigned long total);
void winProgressStop(progress_handle data);
void showProgress(int type, void* handle, unsigned long amount, unsigned long total, int len, const char* name,
                  const char* size, const char* summary);
long long transTotalSize();
