// The plistlib peer of the sensor tests, as a test hook.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/runner/host/runner.h"
#include "tests/dev/sysmon/envsys_plist.h"

namespace {

// Installs a hook that writes the request's XML and JSON to two files in a fresh temporary
// directory, runs the Python script on them and returns its exit status.
void
setup(sim::Machine &m)
{
	m.test_hooks["envsys_plist_check"] = [](int64_t arg) -> int64_t {
		auto *req = (const envsys_plist_req *)(uintptr_t)arg;
		char tmpl[] = "/tmp/envsys_plist.XXXXXX";
		if (mkdtemp(tmpl) == nullptr)
			return -1;
		std::string dir = tmpl, xml = dir + "/dict.plist", exp = dir + "/expect.json";
		std::ofstream(xml, std::ios::binary) << req->epr_xml;
		std::ofstream(exp, std::ios::binary) << req->epr_expect;
		std::string cmd = std::string("python3 ") + ENVSYS_PLIST_SCRIPT + " " + xml + " " + exp;
		int rc = std::system(cmd.c_str());
		std::remove(xml.c_str());
		std::remove(exp.c_str());
		rmdir(dir.c_str());
		// A script that did not exit normally gives 255, which a test cannot take for 0.
		return WIFEXITED(rc) ? WEXITSTATUS(rc) : 255;
	};
}

ktest_host::TestSetup g_setup(setup);

} // namespace
