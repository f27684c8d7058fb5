// The plistlib and xmllint peer of the XML tests, as test hooks.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <string>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include "tests/runner/host/runner.h"
#include "tests/common/lib/libprop/plist_peer.h"

namespace {

// Set by the prop_peer_gen hook and used by the other three, so prop_peer_gen has to run first.
std::string g_dir;

std::string
path(const char *what, int i)
{
	return g_dir + "/" + what + "-" + std::to_string(i) + ".plist";
}

int
run(const std::string &cmd)
{
	int rc = std::system(cmd.c_str());
	// A command that did not exit normally has no exit status and counts as 255, so callers need
	// only compare with zero.
	return WIFEXITED(rc) ? WEXITSTATUS(rc) : 255;
}

void
setup(sim::Machine &m)
{
	m.test_hooks["prop_peer_gen"] = [](int64_t count) -> int64_t {
		char tmpl[] = "/tmp/prop_peer.XXXXXX";
		if (mkdtemp(tmpl) == nullptr)
			return -1;
		g_dir = tmpl;
		std::string cmd = std::string("python3 ") + PROP_PEER_SCRIPT + " gen " +
		    std::to_string(count) + " " + g_dir;
		return run(cmd) == 0 ? count : -1;
	};
	m.test_hooks["prop_peer_get"] = [](int64_t arg) -> int64_t {
		auto *pt = (prop_peer_text *)(uintptr_t)arg;
		std::ifstream f(path("theirs", pt->pp_index), std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		std::string s = ss.str();
		// The extra byte is for the NUL: with pp_cap 100, a text of 99 bytes fits and one of 100
		// is refused before anything is copied.
		if (!f || s.size() + 1 > pt->pp_cap)
			return -1;
		memcpy(pt->pp_buf, s.data(), s.size());
		pt->pp_buf[s.size()] = '\0';
		return (int64_t)s.size();
	};
	m.test_hooks["prop_peer_put"] = [](int64_t arg) -> int64_t {
		auto *pt = (prop_peer_text *)(uintptr_t)arg;
		std::ofstream f(path("ours", pt->pp_index), std::ios::binary);
		f << pt->pp_buf;
		return f ? 0 : -1;
	};
	m.test_hooks["prop_peer_verify"] = [](int64_t count) -> int64_t {
		int bad = run(std::string("python3 ") + PROP_PEER_SCRIPT + " verify " +
		    std::to_string(count) + " " + g_dir);
		// The shell expands the pattern. xmllint runs once over the whole set, so it adds one to
		// the count however many texts it refuses.
		if (run("xmllint --noout --nonet " + g_dir + "/ours-*.plist") != 0)
			bad++;
		if (bad == 0)
			run("rm -rf " + g_dir);
		else
			fprintf(stderr, "plist peer: texts kept in %s\n", g_dir.c_str());
		return bad;
	};
}

ktest_host::TestSetup g_setup(setup);

} // namespace
