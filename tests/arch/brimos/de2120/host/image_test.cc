// The kernel image as scripts run it: its console on pipes. Every run must
// end by itself, with status 0, however far the kernel gets.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct ImageRun {
	// The raw waitpid status, to be decoded with WIFEXITED and WEXITSTATUS; -1 until the child is
	// reaped.
	int status = -1;
	std::string out, err;
};

// Runs the image with the given console input (then end of input).
ImageRun
run_image(const std::vector<std::string> &args, const std::string &input)
{
	int in[2], out[2], err[2];
	EXPECT_EQ(pipe(in), 0);
	EXPECT_EQ(pipe(out), 0);
	EXPECT_EQ(pipe(err), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		// After dup2 the child needs none of the six originals. A leftover copy of in[1] would
		// keep its own standard input from ever reaching the end.
		for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
			close(fd);
		std::vector<char *> argv{(char *)ZORVEX_IMAGE};
		for (const auto &a : args)
			argv.push_back((char *)a.c_str());
		argv.push_back(nullptr);
		// The alarm survives execv, so an image that hangs is killed by SIGALRM after 60 seconds
		// and WIFEXITED turns false.
		alarm(60);
		execv(ZORVEX_IMAGE, argv.data());
		// Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
		// from the parent.
		_exit(127);
	}
	close(in[0]);
	// The parent must drop its write ends, or the reads below would never see the end of the
	// output.
	close(out[1]);
	close(err[1]);
	if (!input.empty()) {
		EXPECT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
	}
	// This gives the image its end of input.
	close(in[1]);
	ImageRun r;
	pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	int open_fds = 2;
	// Both pipes are drained together, so an image blocked on a full error pipe cannot stall the
	// run. A minute without any event also ends the loop.
	while (open_fds > 0 && poll(p, 2, 60000) > 0) {
		for (int i = 0; i < 2; i++) {
			// A closed pipe may report POLLHUP without POLLIN, and the read then returns 0.
			if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP)))
				continue;
			char buf[4096];
			ssize_t n = read(p[i].fd, buf, sizeof(buf));
			if (n <= 0) {
				close(p[i].fd);
				// poll skips negative descriptors, so the other pipe is still served.
				p[i].fd = -1;
				open_fds--;
				continue;
			}
			(i == 0 ? r.out : r.err).append(buf, (size_t)n);
		}
	}
	waitpid(pid, &r.status, 0);
	return r;
}

int
count(const std::string &s, const std::string &what)
{
	int n = 0;
	// Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

const char kBanner[] = "Zorvex/brimos (de2120) booting ...";

} // namespace

TEST(image, ends_by_itself_when_the_console_input_ends)
{
	ImageRun r = run_image({}, "");
	ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
	EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
	// Searching backwards from position 0 can match only there, so this checks that the output
	// begins with the banner.
	EXPECT_EQ(r.out.rfind(std::string("\n\r") + kBanner + "\n\r", 0), 0u) << r.out;
	EXPECT_NE(r.err.find("the board halted"), std::string::npos) << r.err;
}

TEST(image, options)
{
	ImageRun help = run_image({"--help"}, "");
	EXPECT_EQ(WEXITSTATUS(help.status), 0);
	EXPECT_NE(help.out.find("--bootargs"), std::string::npos);
	ImageRun bad = run_image({"--ram", "0"}, "");
	EXPECT_EQ(WEXITSTATUS(bad.status), 2);
}

TEST(image, banner_and_memory_lines_in_order)
{
	ImageRun r = run_image({"--ram", "512"}, "");
	ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
	EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
	size_t boot = r.out.find(kBanner);
	size_t version = r.out.find("Zorvex 6.1.5 (DE2120)\n\r");
	size_t total = r.out.find("total memory = 512 MB\n\r");
	size_t avail = r.out.find("avail memory = ");
	// npos is the largest size_t, so a missing line could pass as a later one; each is asserted
	// present before the order is compared.
	ASSERT_NE(boot, std::string::npos) << r.out;
	ASSERT_NE(version, std::string::npos) << r.out;
	ASSERT_NE(total, std::string::npos) << r.out;
	ASSERT_NE(avail, std::string::npos) << r.out;
	EXPECT_LT(boot, version);
	EXPECT_LT(version, total);
	EXPECT_LT(total, avail);
	// The notice comes between the banner and the version line.
	EXPECT_NE(r.out.substr(boot, version - boot).find("Copyright"), std::string::npos);
}

TEST(image, reset_button_restarts_the_image_once)
{
	ImageRun r = run_image({"--reset-button", "2", "--disk", ZORVEX_ROOT_IMAGE}, "");
	ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
	EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
	// One banner from the first boot and one from the restart; a third would mean the button fired
	// again.
	EXPECT_EQ(count(r.out, kBanner), 2) << r.out;
	EXPECT_EQ(count(r.err, "reset button pressed"), 1) << r.err;
	EXPECT_NE(r.err.find("the board halted"), std::string::npos) << r.err;
}
