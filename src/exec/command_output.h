// The captured standard output of a command: a text that grows without
// copying what it already holds.
//
// A command may print hundreds of megabytes. A string that grows by copying
// briefly needs twice the output's size, and on virtual machines every fresh
// page costs a fault that can take longer than reading the page from the
// pipe. So the text lives in an anonymous mapping that grows in place (or
// moves without copying, through mremap), and the pages ahead of the writer
// are made present in steps of a few megabytes with one call each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class command_output {
public:
    command_output() = default;
    ~command_output();
    command_output(command_output&& other) noexcept;
    command_output& operator=(command_output&& other) noexcept;
    command_output(const command_output&) = delete;
    command_output& operator=(const command_output&) = delete;

    void clear();
    void append(const char* bytes, std::size_t n);

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // Always terminated; "" while nothing was stored.
    const char* c_str() const { return data_ ? data_ : ""; }
    char* data() { return data_; }
    std::string_view view() const { return {c_str(), size_}; }
    std::string str() const { return std::string(view()); }

private:
    void reserve(std::size_t need);
    void populate_up_to(std::size_t end);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;   // bytes mapped
    std::size_t populated_ = 0;  // bytes made present ahead of the writer
};
