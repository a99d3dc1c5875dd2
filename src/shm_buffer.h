// A buffer in shared memory that the compositor reads or writes: the
// memory, its mapping and the Wayland buffer made of it, released together.
#ifndef SHM_BUFFER_H
#define SHM_BUFFER_H

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <wayland-client.h>

struct ShmBuffer
{
    ShmBuffer() = default;
    ~ShmBuffer();
    // Maps the memory and makes the buffer; false if there is no memory for
    // it. Mapped up front (populate) where neither side may stall on page
    // faults while a screen goes through it.
    bool Create(wl_shm* shm, int width, int height, int stride, std::uint32_t format,
                bool populate);

    int fd = -1;
    void* pixels = MAP_FAILED;   // MAP_FAILED once given away
    size_t size = 0;
    wl_shm_pool* pool = nullptr;
    wl_buffer* buffer = nullptr;

private:
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;
};

#endif
