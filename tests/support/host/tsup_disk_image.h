// Host side of disk fixtures: an image file of pseudo-random bytes (the
// same for a seed on every run), removed with the process, and the FNV-1a
// of a run of its 512-byte blocks for a test to compare against what the
// kernel read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

struct TsupDiskImage {
	TsupDiskImage(uint32_t seed, size_t size) : seed_(seed), size_(size) {}
	~TsupDiskImage()
	{
		if (!path_.empty())
			unlink(path_.c_str());
	}
	// Made at the first call; empty when it could not be.
	const std::string &path()
	{
		if (!path_.empty())
			return path_;
		char p[] = "/tmp/disk_image_XXXXXX";
		const int fd = mkstemp(p);
		if (fd < 0)
			return path_;
		std::vector<uint8_t> b(size_);
		uint32_t x = seed_;
		for (auto &v : b) {
			x ^= x << 13;
			x ^= x >> 17;
			x ^= x << 5;
			v = (uint8_t)x;
		}
		if (write(fd, b.data(), b.size()) == (ssize_t)b.size())
			path_ = p;
		else
			unlink(p);
		close(fd);
		return path_;
	}
	uint32_t fnv(uint64_t lba, uint64_t blocks) const
	{
		FILE *f = fopen(path_.c_str(), "rb");
		if (f == nullptr)
			return 0;
		std::vector<uint8_t> b(blocks * 512);
		fseek(f, (long)(lba * 512), SEEK_SET);
		const size_t n = fread(b.data(), 1, b.size(), f);
		fclose(f);
		uint32_t h = 2166136261u;
		for (size_t i = 0; i < n; i++)
			h = (h ^ b[i]) * 16777619u;
		return h;
	}

private:
	uint32_t seed_;
	size_t size_;
	std::string path_;
};
