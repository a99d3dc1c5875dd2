/*
 * Backs a wl_buffer with an anonymous memory file mapped into this process; a Create that fails
 * midway leaves what it has opened to the destructor.
 */
#include "shm_buffer.h"

#include <unistd.h>

ShmBuffer::~ShmBuffer()
{
    if (buffer)
        wl_buffer_destroy(buffer);
    if (pool)
        wl_shm_pool_destroy(pool);
    if (pixels != MAP_FAILED)
        munmap(pixels, size);
    if (fd >= 0)
        close(fd);
}

bool ShmBuffer::Create(wl_shm* shm, int width, int height, int stride, std::uint32_t format,
                       bool populate)
{
    // wl_shm_create_pool takes its size as a signed 32-bit number, so anything larger is refused
    // before the cast.
    if (width <= 0 || height <= 0 || stride <= 0 ||
        size_t(stride) * size_t(height) > size_t(INT32_MAX))
        return false;
    size = size_t(stride) * height;
    fd = memfd_create("stillo-pixels", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, off_t(size)) == 0)
        pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
    if (pixels == MAP_FAILED)
        return false;
    pool = wl_shm_create_pool(shm, fd, int32_t(size));
    buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    return true;
}
