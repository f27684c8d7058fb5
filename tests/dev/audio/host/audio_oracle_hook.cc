// Hook "audio_oracle" (argument: a struct audio_oracle_req pointer): runs
// the python oracle on the request's input and copies its output back.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sim/machine/machine.h"
#include "tests/dev/audio/audio_oracle.h"
#include "tests/runner/host/runner.h"

namespace {

// Data passes through two temporary files, since the oracle is a separate process. Returns 0, or
// -1 if a file, the input write or the command fails.
int64_t
oracle(int64_t arg)
{
	auto *rq = reinterpret_cast<struct audio_oracle_req *>(arg);
	char in[] = "/tmp/zorvex-audio-in-XXXXXX";
	char out[] = "/tmp/zorvex-audio-out-XXXXXX";
	int ifd = mkstemp(in), ofd = mkstemp(out);
	if (ifd < 0 || ofd < 0)
		return -1;
	// Only the name is needed from here on; the output is reopened by path once the command has
	// finished.
	close(ofd);
	bool ok = rq->inlen == 0 || write(ifd, rq->in, rq->inlen) == (ssize_t)rq->inlen;
	close(ifd);
	std::string cmd = std::string("python3 ") + ZORVEX_AUDIO_ORACLE + " " + rq->cmd + " ";
	// These two commands get no input path: "sine" with args {440, 2} ends in "sine <out> 440 2".
	// cmd must be NUL-terminated within its 8 bytes.
	if (std::string(rq->cmd) != "g711" && std::string(rq->cmd) != "sine")
		cmd += std::string(in) + " ";
	cmd += out;
	for (uint32_t i = 0; i < rq->nargs && i < 8; i++) {
		cmd += ' ';
		cmd += std::to_string(rq->args[i]);
	}
	ok = ok && system(cmd.c_str()) == 0;
	FILE *f = fopen(out, "rb");
	// Set before the read, so a failed run reports no output.
	rq->outlen = 0;
	if (ok && f != nullptr)
		rq->outlen = (uint32_t)fread(rq->out, 1, rq->outcap, f);
	if (f != nullptr)
		fclose(f);
	unlink(in);
	unlink(out);
	return ok ? 0 : -1;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["audio_oracle"] = oracle;
}

ktest_host::TestSetup audio_oracle_setup(setup);

} // namespace
