// A disk or card image opened for a model: read-write, or read-only when
// the file cannot be written.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// The descriptor (-1 with *err set on failure), whether it is read-only
// and the file's size in bytes.
inline int
image_open(const std::string &path, bool *ro, uint64_t *bytes, std::string *err)
{
	*ro = false;
	int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0 && (errno == EACCES || errno == EROFS)) {
		fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		*ro = true;
	}
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0) {
		*err = path + ": " + strerror(errno);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	*bytes = (uint64_t)st.st_size;
	return fd;
}

} // namespace sim
