/*
 * Keeps the text in an anonymous private mapping. append grows it through reserve, which doubles
 * the capacity from 64 KiB and maps or remaps it, then makes pages ahead present through
 * populate_up_to, and writes a zero after the bytes. Moves hand the mapping over and leave the
 * source empty.
 */
#include "exec/command_output.h"

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr std::size_t kInitialCapacity = 64 * 1024;
constexpr std::size_t kPopulateStep = 4 * 1024 * 1024;

}  // namespace

command_output::~command_output()
{
    if (data_)
        ::munmap(data_, capacity_);
}

command_output::command_output(command_output&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      populated_(std::exchange(other.populated_, 0))
{
}

command_output& command_output::operator=(command_output&& other) noexcept
{
    if (this != &other) {
        // The old mapping moves into a local, which unmaps it when the block is left.
        command_output old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        populated_ = std::exchange(other.populated_, 0);
    }
    return *this;
}

void command_output::clear()
{
    size_ = 0;
    if (data_)
        data_[0] = '\0';
}

void command_output::reserve(std::size_t need)
{
    if (need <= capacity_)
        return;
    // Doubling from 64 KiB: a need of 200000 bytes gives 65536, then 131072, then 262144.
    std::size_t capacity = capacity_ ? capacity_ : kInitialCapacity;
    while (capacity < need)
        capacity *= 2;
    void* p = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    ::madvise(data_, capacity_, MADV_HUGEPAGE);
}

void command_output::populate_up_to(std::size_t end)
{
    if (end <= populated_)
        return;
    // At least 4 MiB is made present at a time, but never past the mapping: from 0, with end 100
    // and capacity 65536, to is 65536.
    std::size_t to = std::min(capacity_, std::max(end, populated_ + kPopulateStep));
    // Only a hint: where the kernel cannot do it, pages fault in one by one.
    ::madvise(data_ + populated_, to - populated_, MADV_POPULATE_WRITE);
    populated_ = to;
}

void command_output::append(const char* bytes, std::size_t n)
{
    reserve(size_ + n + 1);
    populate_up_to(size_ + n + 1);
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    data_[size_] = '\0';
}
