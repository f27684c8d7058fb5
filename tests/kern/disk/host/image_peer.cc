/*
 * Runs external partitioning tools and Python on temporary image files, to build disk images and
 * to read or patch their partition tables. Each entry point makes a temporary file, fills it, runs
 * a shell command on it and removes it again. Data comes back either as the image's bytes, through
 * read_file, or as tool output that is parsed as text.
 */
#include "tests/kern/disk/image_peer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// mkstemp creates the file, and the descriptor is closed at once because the tools open it by
// path. An empty result means failure; otherwise the caller must unlink the file.
std::string
temp_image()
{
	char path[] = "/tmp/zorvex-disk-XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return "";
	close(fd);
	return path;
}

bool
write_file(const std::string &path, const unsigned char *buf, unsigned long len)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write((const char *)buf, (std::streamsize)len);
	return (bool)f;
}

bool
read_file(const std::string &path, unsigned char *buf, unsigned long len)
{
	std::ifstream f(path, std::ios::binary);
	f.read((char *)buf, (std::streamsize)len);
	// A file shorter than len fails; of a longer one just the first len bytes are taken.
	return (unsigned long)f.gcount() == len;
}

// status receives pclose's wait status, not a plain exit code, so callers test it against 0; it is
// -1 if the command could not be started.
std::string
run(const std::string &cmd, int *status)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr) {
		*status = -1;
		return out;
	}
	char line[512];
	while (fgets(line, sizeof(line), p) != nullptr)
		out += line;
	*status = pclose(p);
	return out;
}

std::string
substitute(const char *cmd, const std::string &path)
{
	std::string s;
	for (const char *p = cmd; *p; p++) {
		// Only the pair "%s" is replaced; any other percent sign is copied as it stands.
		if (p[0] == '%' && p[1] == 's') {
			s += path;
			p++;
		} else
			s += *p;
	}
	return s;
}

std::string
lower(std::string s)
{
	// tolower is undefined for negative values other than EOF, hence the cast through unsigned
	// char.
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

} // namespace

int
imagepeer_make(const char *cmd, unsigned char *buf, unsigned long len)
{
	std::string path = temp_image();
	if (path.empty() || truncate(path.c_str(), (off_t)len) != 0)
		return 0;
	int status;
	(void)run(substitute(cmd, path) + " >/dev/null 2>&1", &status);
	bool ok = status == 0 && read_file(path, buf, len);
	unlink(path.c_str());
	return ok;
}

int
imagepeer_sgdisk_list(const unsigned char *buf, unsigned long len, struct imagepeer_part *out,
    int max)
{
	std::string path = temp_image();
	if (path.empty() || !write_file(path, buf, len))
		return -1;
	int status, n = 0;
	std::string text = run("sgdisk -p " + path + " 2>/dev/null", &status);
	// The table starts after the heading line that holds "Number"; without that heading the
	// listing counts as failed.
	size_t pos = text.find("Number");
	if (status != 0 || pos == std::string::npos) {
		unlink(path.c_str());
		return -1;
	}
	pos = text.find('\n', pos);
	while (pos != std::string::npos && n < max) {
		size_t end = text.find('\n', pos + 1);
		std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos :
		    end - pos - 1);
		// Advanced before the line is parsed, so that skipping a line cannot loop forever. A last
		// line without a newline leaves npos and ends the loop.
		pos = end;
		unsigned num;
		unsigned long long first, last;
		char size[32], unit[16], code[16];
		int used = 0;
		// In "1 2048 4095 1024.0 KiB 8300 sys" the six conversions end at 8300, and %n, which
		// scanf does not count, leaves used at the "s" of the name. Names may contain spaces, so
		// the rest of the line is taken whole.
		if (sscanf(line.c_str(), "%u %llu %llu %31s %15s %15s %n", &num, &first, &last, size,
		    unit, code, &used) < 6)
			continue;
		struct imagepeer_part *p = &out[n++];
		memset(p, 0, sizeof(*p));
		p->number = num;
		p->first = first;
		p->last = last;
		std::string name = used > 0 ? line.substr((size_t)used) : "";
		while (!name.empty() && (name.back() == ' ' || name.back() == '\r'))
			name.pop_back();
		snprintf(p->name, sizeof(p->name), "%s", name.c_str());
		std::string info = run("sgdisk -i " + std::to_string(num) + " " + path + " 2>/dev/null",
		    &status);
		const char *keys[2] = {"Partition GUID code: ", "Partition unique GUID: "};
		char *dst[2] = {p->type_guid, p->unique_guid};
		for (int k = 0; k < 2; k++) {
			size_t at = info.find(keys[k]);
			// A GUID is 36 characters of text. If the key is absent, the field keeps the empty
			// string from the memset.
			if (at != std::string::npos)
				snprintf(dst[k], 40, "%s",
				    lower(info.substr(at + strlen(keys[k]), 36)).c_str());
		}
	}
	unlink(path.c_str());
	return n;
}

int
imagepeer_gpt_patch(unsigned char *buf, unsigned long len, unsigned entsz, unsigned nentries,
    unsigned crc_entries, unsigned crc_stride)
{
	std::string path = temp_image();
	if (path.empty() || !write_file(path, buf, len))
		return 0;
	// Order matters: the array CRC is stored in the header, so it must be in place before the
	// header CRC is computed, and that is done with its own field zeroed. The CRC length is crcn *
	// crcs, for example 128 * 128 = 16384 bytes, independent of the size and count written to the
	// header.
	std::string script =
	    "import struct, sys, zlib\n"
	    "p, entsz, n, crcn, crcs = sys.argv[1], *map(int, sys.argv[2:])\n"
	    "d = bytearray(open(p, 'rb').read())\n"
	    "h = 512\n"
	    "if entsz: struct.pack_into('<I', d, h + 84, entsz)\n"
	    "if n: struct.pack_into('<I', d, h + 80, n)\n"
	    "tab = struct.unpack_from('<Q', d, h + 72)[0] * 512\n"
	    "struct.pack_into('<I', d, h + 88, zlib.crc32(bytes(d[tab:tab + crcn * crcs])))\n"
	    "size = struct.unpack_from('<I', d, h + 12)[0]\n"
	    "struct.pack_into('<I', d, h + 16, 0)\n"
	    "struct.pack_into('<I', d, h + 16, zlib.crc32(bytes(d[h:h + size])))\n"
	    "open(p, 'wb').write(d)\n";
	std::string spath = path + ".py";
	{
		// The inner scope closes the script, flushing it to disk, before python3 reads it.
		std::ofstream f(spath);
		f << script;
	}
	int status;
	(void)run("python3 " + spath + " " + path + " " + std::to_string(entsz) + " " +
	    std::to_string(nentries) + " " + std::to_string(crc_entries) + " " +
	    std::to_string(crc_stride), &status);
	bool ok = status == 0 && read_file(path, buf, len);
	unlink(spath.c_str());
	unlink(path.c_str());
	return ok;
}
