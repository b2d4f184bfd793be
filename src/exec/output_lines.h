// A helper's output as the log keeps it: one line per entry, each as a
// terminal would leave it.
#pragma once

#include <cstddef>
#include <string>

// Cuts output, as it arrives in blocks of any size, into lines:
// - a carriage return inside a line starts it anew, so that a progress
//   counter redrawn in place ("5%\r10%\r...") leaves only its last state,
//   while a carriage return before the line end ("\r\n") is just a line end;
// - a NUL byte ends the text of its line: the rest up to the line end is
//   dropped, as every reader of a C string would drop it;
// - a line longer than kMaxLine bytes is taken in pieces of kMaxLine bytes,
//   so that one endless line cannot hold the whole output.
class OutputLines {
public:
    static constexpr std::size_t kMaxLine = 4095;

    void add(const char* bytes, std::size_t n);
    // Ends a last line that has no line end of its own.
    void finish();
    // The lines completed so far, each ended by "\n"; they are handed out once.
    std::string take();

private:
    void end_line();
    void add_byte(char c);
    void add_text(const char* text, std::size_t n);

    std::string done_;
    std::string line_;
    bool after_cr_ = false;   // a carriage return waits to see what follows
    bool after_nul_ = false;  // the line's text has ended at a NUL
    bool after_cut_ = false;  // a piece of kMaxLine bytes has just been ended
};
