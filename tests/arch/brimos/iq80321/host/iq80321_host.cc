// The tests' machine is the IQ80321 board; a power-off or reset hands
// control back to the test body, and a wait for a key that will not come
// does too. The accelerator's results are checked by a script of their
// own, from the bytes in the board's memory.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/runner/host/runner.h"
#include "sys/hw.h"

void	iq80321_test_escape(uint32_t how);

namespace {

#ifndef IQ80321_TEST_BOARD
#define IQ80321_TEST_BOARD "IQ80321"
#endif
[[maybe_unused]] const int board = setenv("ZORVEX_TEST_BOARD", IQ80321_TEST_BOARD, 1);

// The requests' bytes kept for the script, one record each.
std::vector<uint8_t> aau_records;

// The kernel's record at a physical address: operation, byte count,
// inputs, fill byte, the offset in the first page, pages per buffer, then
// each buffer's page addresses (output first). Kept for the verdict.
int64_t
aau_keep(sim::Machine &m, uint32_t pa)
{
	uint32_t hdr[6];
	for (unsigned i = 0; i < 6; i++)
		if (!m.ram.read32(pa + 4 * i, &hdr[i]))
			return -1;
	const uint32_t len = hdr[1], nbufs = hdr[2] + 1, off = hdr[4], npages = hdr[5];
	std::vector<uint8_t> file(16);
	for (unsigned i = 0; i < 4; i++)
		for (unsigned b = 0; b < 4; b++)
			file[4 * i + b] = (uint8_t)(hdr[i] >> (8 * b));
	for (uint32_t k = 0; k < nbufs; k++) {
		for (uint32_t done = 0; done < len;) {
			const uint32_t at = off + done;
			uint32_t page = 0;
			if (!m.ram.read32(pa + 24 + 4 * (k * npages + at / 4096), &page))
				return -1;
			const uint32_t n = std::min(len - done, 4096 - at % 4096);
			if (!m.ram.contains(page + at % 4096, n))
				return -1;
			const uint8_t *p = m.ram.host(page + at % 4096);
			file.insert(file.end(), p, p + n);
			done += n;
		}
	}
	aau_records.insert(aau_records.end(), file.begin(), file.end());
	return 0;
}

// The script's verdict on every record kept: the number of the first
// wrong one (from 1), 0 none, -1 when it could not run.
int64_t
aau_verdict(void)
{
	std::vector<uint8_t> file;
	file.swap(aau_records);
	char path[] = "/tmp/iq80321_aau_XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return -1;
	const bool wrote = write(fd, file.data(), file.size()) == (ssize_t)file.size();
	close(fd);
	int64_t verdict = -1;
	const std::string cmd = std::string("python3 ") + IQ80321_AAU_CHECK + " " + path;
	if (wrote) {
		if (FILE *f = popen(cmd.c_str(), "r")) {
			long k = -1;
			if (fscanf(f, "%ld", &k) == 1 && pclose(f) == 0)
				verdict = k;
			else
				pclose(f);
		}
	}
	unlink(path);
	return verdict;
}

ktest_host::TestSetup setup([](sim::Machine &m) {
	m.console_input_ended = true;
	m.on_reset = [](uint32_t how) { iq80321_test_escape(how); };
	m.on_console_wait_at_end = [] { iq80321_test_escape(0xFF); };
	m.test_hooks["aau_keep"] = [&m](int64_t pa) { return aau_keep(m, (uint32_t)pa); };
	m.test_hooks["aau_verdict"] = [](int64_t) { return aau_verdict(); };
});

} // namespace
