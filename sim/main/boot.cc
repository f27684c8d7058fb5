// The host program of a kernel image: makes the board, plays its boot
// loader and enters the kernel. The console is the host's terminal (or
// whatever stdin and stdout are). A soft reset starts the image again
// with the board's RAM as it was, so the message buffer survives; a
// kernel left waiting for a console key after the input has ended ends the
// run, so scripts and CI always finish.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "sim/boards/boards.h"
#include "sim/dev/ata_disk.h"
#include "sim/machine/console_script.h"
#include "sim/machine/machine.h"
#include "sim/machine/mirror.h"
#include "sim/machine/watchdog.h"
#include "sys/hw.h"

#ifndef ZORVEX_BOARD
#error "ZORVEX_BOARD names the board of this image"
#endif

namespace {

const char *const kImage = "zorvex-" ZORVEX_BOARD;

// The image's own defaults for its board's options (an image whose root
// lies behind one card boots with that card).
#ifndef ZORVEX_IMAGE
#define ZORVEX_IMAGE kImage
#endif

void
usage(const char *prog)
{
	printf("usage: %s [--bootargs TEXT] [--ram MIB] [--realtime] [--realtime-from TEXT]\n"
	       "          [--quiet-end SECONDS]\n"
	       "          [--disk PATH]... [--atapi PATH] [--mac ADDR] [--tap NAME]\n"
	       "          [--board-opt NAME=VALUE]...\n"
	       "  --bootargs TEXT     boot-argument string the loader passes\n"
	       "  --ram MIB           RAM of the board in MiB (default: the board's)\n"
	       "  --realtime          follow the host clock (default: deterministic time)\n"
	       "  --realtime-from TEXT\n"
	       "                      deterministic time until a console line shows TEXT,\n"
	       "                      the host clock from then on (a start-up's waits\n"
	       "                      cost no wall time)\n"
	       "  --watchdog SECONDS  end the run with a report when the board makes no\n"
	       "                      progress for this many seconds of wall time\n"
	       "                      (default 30, or ZORVEX_WATCHDOG; 0: never)\n"
	       "  --quiet-end SECONDS once the console's input has ended, end the run after\n"
	       "                      this many virtual seconds without console output\n"
	       "                      (default 30; 0: never)\n"
	       "  --reset-button SECONDS\n"
	       "                      press the board's reset button after this many\n"
	       "                      virtual seconds (once; RAM is kept across it)\n"
	       "  --disk PATH         attach a disk image (in order)\n"
	       "  --scsi PATH         attach a disk image to the board's SCSI adapter, on a\n"
	       "                      board that has one (targets 0 to 6, in order)\n"
	       "  --net-card NAME     the Ethernet card behind --tap, on a board with a choice\n"
	       "                      of cards: fxp (default) or wm\n"
	       "  --scsi-adapter NAME the SCSI adapter, on a board with a choice of adapters:\n"
	       "                      ahc (default), mpt or isp, with options after commas:\n"
	       "                      rev=N, product=N, fc (mpt), iobar\n"
	       "  --disk-fault MS,PATH,LBA,COUNT\n"
	       "                      after MS virtual milliseconds, transfers touching\n"
	       "                      COUNT sectors from LBA of that disk fail (COUNT\n"
	       "                      \"all\": the whole disk; 0: the disk works again)\n"
	       "  --mirror-stats      at the end, tell how many kernel pages are mirrored\n"
	       "  --atapi PATH        attach an ATAPI CD drive with this ISO image (ports in order with --disk)\n"
	       "  --usb PORT=SPEC     a USB device model on a port: PORT is UNIT.PORT[.PORT]...\n"
	       "                      (through hubs named before); SPEC hub[:PORTS[:bus]],\n"
	       "                      loopback, device:VID:PID, ural, rum, zyd, atu, upgt, otus, urtwn,\n"
	       "                      hid[:ids13|:kbd|:mouse|:touch|:cycom|:cycom32|:temper],\n"
	       "                      egalax, scanner, scsiscanner,\n"
	       "                      printer:PATH, fmtuner, irda, stir4200 (IrDA, a mirror),\n"
	       "                      msc:IMAGE[:ro][:nolun][:maxlunN][:isd|:isdnec] or\n"
	       "                      cdce/axe/aue/cue/kue/udav/url/usmsc/urndis[:tap=NAME...]\n"
	       "                      (Ethernet adapters) or upl[:tap=NAME] (a host-to-host\n"
	       "                      cable, its tap a TUN) or\n"
	       "                      uaudio[:play=WAV][:rec=WAV][:vid=N][:pid=N] (audio) or\n"
	       "                      umidi[:two|:garble|:many] (MIDI) or\n"
	       "                      uvc[:bulk] or pseye (cameras) or\n"
	       "                      udl[:noedid][:mem=PATH] (a display adapter) or\n"
	       "                      ftdi/acm/pl2303/cp210x/ch34x/belkin/moscom/uark/umct/uvscom/\n"
	       "                      visor/ipaq/gensa/stick[:pty|:loop][:log=PATH] (serial adapters\n"
	       "                      and modems) or ubt[:pty] / aubtfwl:fw=N\n"
	       "                      (Bluetooth controllers)\n"
	       "  --usb-pcap PATH     write the USB traffic to PATH (pcap, usbmon records)\n"
	       "  --wlan-pcap PATH    write the air's 802.11 frames to PATH (pcap, radiotap)\n"
	       "  --wlan-peer PATH    link the air to a host peer's socket at PATH\n"
	       "  --mac ADDR          Ethernet address the loader presets (xx:xx:xx:xx:xx:xx;\n"
	       "                      all zeros: none)\n"
	       "  --tap NAME          carry the Ethernet port's frames on this host TAP device\n"
	       "                      (default: no cable)\n"
	       "  --tap-wait MS       in deterministic time, wall time to wait for the host's\n"
	       "                      answer before jumping to the next timer (default 5)\n"
	       "  --break-marker TEXT a line of piped input that is TEXT alone sends a BREAK\n"
	       "                      on the console line instead\n"
	       "  --load-at ADDR      where the loader places the image, on a board whose\n"
	       "                      loader does (default: the board's)\n"
	       "  --mmu-on            enter such an image with the MMU on\n"
	       "  --clock-mark TEXT   when a console line first shows TEXT, write the\n"
	       "                      virtual time to standard error\n"
	       "  --hook-mark TEXT=HOOK:ARG  each console line that shows TEXT calls the\n"
	       "                      board's test hook HOOK with ARG 1 ms later (repeatable)\n"
	       "  --serial1 pty       put the second serial line (com1, plcom1) on a host\n"
	       "                      pseudo-terminal; its name goes to standard error\n"
	       "                      before boot (default: nothing attached)\n"
	       "  --board-opt NAME=VALUE\n"
	       "                      set one of the board's options (repeatable; below)\n",
	    prog);
	const std::vector<sim::BoardOption> *opts = sim::board_options(ZORVEX_BOARD);
	if (opts == nullptr || opts->empty()) {
		printf("options of the %s board: none\n", ZORVEX_BOARD);
		return;
	}
	printf("options of the %s board (--board-opt NAME=VALUE):\n", ZORVEX_BOARD);
	const std::string mine = sim::board_image_defaults(ZORVEX_BOARD, ZORVEX_IMAGE);
	for (const sim::BoardOption &o : *opts) {
		printf("  %s=%s\n", o.name, o.values);
		printf("                      %s", o.help);
		if (*o.def != '\0')
			printf(" (default %s)", o.def);
		printf("\n");
	}
	if (!mine.empty())
		printf("this image's defaults: %s\n", mine.c_str());
}

// Where the loader leaves the boot-argument string: the last page below
// the image (at 4 MiB), which the kernel never takes for its free pages,
// so the string stays where the loader put it however large the image
// grows.
constexpr uint32_t kBootArgsPa = 0x003ff000;

// The board's RAM across a soft reset: the memory object's descriptor
// passes to the restarted image through the environment.
const char *const kRamEnv = "ZORVEX_RAM_FD";

sim::Machine *g_m;
bool g_mirror_stats;
bool g_tty_raw;
termios g_tty_saved;
uint64_t g_last_out_ns;

void
restore_tty()
{
	if (g_tty_raw)
		tcsetattr(0, TCSANOW, &g_tty_saved);
	g_tty_raw = false;
}

// A key is a key: the terminal hands over each byte as typed.
void
raw_tty()
{
	if (!isatty(0) || tcgetattr(0, &g_tty_saved) != 0)
		return;
	termios t = g_tty_saved;
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	if (tcsetattr(0, TCSANOW, &t) == 0) {
		g_tty_raw = true;
		atexit(restore_tty);
		// An interrupt from the keyboard ends the run with the terminal
		// as it was.
		for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
			signal(sig, [](int s) {
				restore_tty();
				signal(s, SIG_DFL);
				raise(s);
			});
	}
}

// Input that is not a terminal (a pipe, a file) is a script of answers
// (sim::ConsoleScript), so no line reaches the board before something
// asks for it. A terminal's keys go over as they come.
std::unique_ptr<sim::ConsoleScript> g_script;
// A benchmark's mark: the board's own clock at the line that shows it.
std::string g_clock_mark;
std::string g_out_line;
// A board test's hand at a known moment: a program's line calls a hook.
struct HookMark {
	std::string text, hook;
	int64_t arg;
};
std::vector<HookMark> g_hook_marks;
// --realtime-from: the console line after which time follows the host.
std::string g_realtime_mark;

void
console_poll()
{
	sim::Machine &m = *g_m;
	// Whoever types the answer sees the prompt first.
	fflush(stdout);
	if (m.console_input_ended)
		return;
	const bool script = !g_tty_raw && !isatty(0);
	for (;;) {
		if (script && g_script->ended())
			break;
		pollfd p{0, POLLIN, 0};
		if (poll(&p, 1, 0) <= 0)
			break;
		char buf[256];
		ssize_t n = read(0, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (script) {
				g_script->end();
				break;
			}
			m.console_input_ended = true;
			return;
		}
		m.note_progress();
		if (script)
			g_script->add(buf, (size_t)n);
		else
			hw_test_console_inject(buf, (uint32_t)n);
		if (n < (ssize_t)sizeof(buf))
			break;
	}
	if (script)
		g_script->check_end();
}

[[noreturn]] void
end_run(const char *why)
{
	if (g_m != nullptr)
		for (auto &fn : g_m->at_end)
			fn();
	fflush(stdout);
	restore_tty();
	fprintf(stderr, "\n%s: %s; the board halted\n", kImage, why);
	if (g_mirror_stats && g_m != nullptr)
		fprintf(stderr, "%s: %u kernel pages mirrored\n", kImage, g_m->mirror().entries());
	_exit(0);
}

// The arguments the restarted image gets: the same, less a reset-button
// press that has happened.
std::vector<char *> g_restart_argv;

[[noreturn]] void
restart()
{
	sim::Machine &m = *g_m;
	fflush(stdout);
	restore_tty();
	int fd = dup(m.ram.fd());	// the copy has no close-on-exec flag
	if (fd < 0) {
		perror("zorvex: keeping RAM across the reset");
		_exit(1);
	}
	setenv(kRamEnv, std::to_string(fd).c_str(), 1);
	execv("/proc/self/exe", g_restart_argv.data());
	perror("zorvex: restarting the image");
	_exit(1);
}

// Set by SIGUSR1: the models' reports of their state go to standard
// error at the next tick, for a board that has stopped doing anything.
volatile sig_atomic_t g_report_asked;

// Once a virtual second: input is looked for even while the kernel idles,
// and a console that has fallen silent after its input ended ends the run.
void
console_tick(uint64_t quiet_end_ns)
{
	sim::Machine &m = *g_m;
	if (g_report_asked) {
		g_report_asked = 0;
		for (auto &h : m.test_hooks)
			if (h.first.size() > 7 && h.first.compare(h.first.size() - 7, 7, "_report") == 0)
				h.second(0);
	}
	console_poll();
	if (!g_tty_raw && !isatty(0))
		g_script->tick();
	uint64_t now = m.clock.now();
	if (quiet_end_ns != 0 && m.console_input_ended && now - g_last_out_ns >= quiet_end_ns)
		end_run("console input ended and the console is quiet");
	// Lines of a script wait for their prompt: look more often then.
	const uint64_t step = g_script->pending() ? sim::ConsoleScript::kTickNs : 1000000000ull;
	m.clock.schedule(now + step, [quiet_end_ns] { console_tick(quiet_end_ns); });
}

} // namespace

int
main(int argc, char **argv)
{
	std::string bootargs;
	std::string break_marker;
	bool realtime = false;
	uint32_t ram_mib = 0;
	uint64_t quiet_end_s = 30;
	unsigned watchdog_s = sim::watchdog_seconds(30);
	uint64_t reset_button_s = 0;
	std::vector<std::string> disks;
	std::vector<std::string> scsi;
	std::string scsi_adapter;
	std::string net_card;
	std::vector<std::string> usb;
	std::string usb_pcap;
	std::string wlan_pcap, wlan_peer;
	std::string mac, tap;
	unsigned tap_wait_ms = 5;
	std::string serial1;
	uint32_t load_at = 0;
	bool mmu_on = false;
	struct DiskFault {
		uint64_t ms;
		std::string path;
		uint64_t lba, count;
		bool all;
	};
	std::vector<DiskFault> faults;
	g_restart_argv.push_back(argv[0]);
	std::vector<std::string> board_opts;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--reset-button" && i + 1 < argc) {
			reset_button_s = strtoull(argv[++i], nullptr, 0);
			continue;
		}
		g_restart_argv.push_back(argv[i]);
		if (i + 1 < argc && (a == "--bootargs" || a == "--ram" || a == "--quiet-end" || a == "--watchdog" ||
			a == "--disk" || a == "--scsi" || a == "--scsi-adapter" || a == "--net-card" || a == "--atapi" || a == "--mac" || a == "--tap" ||
			a == "--tap-wait" || a == "--disk-fault" || a == "--break-marker" ||
			a == "--serial1" || a == "--usb" || a == "--usb-pcap" || a == "--load-at" ||
			a == "--wlan-pcap" || a == "--wlan-peer" ||
			a == "--clock-mark" || a == "--hook-mark" || a == "--board-opt" ||
			a == "--realtime-from"))
			g_restart_argv.push_back(argv[i + 1]);
		if (a == "--bootargs" && i + 1 < argc) {
			bootargs = argv[++i];
		} else if (a == "--ram" && i + 1 < argc) {
			ram_mib = (uint32_t)strtoul(argv[++i], nullptr, 0);
			if (ram_mib == 0 || ram_mib > 2048) {
				fprintf(stderr, "%s: --ram takes 1 to 2048 MiB\n", kImage);
				return 2;
			}
		} else if (a == "--quiet-end" && i + 1 < argc) {
			quiet_end_s = strtoull(argv[++i], nullptr, 0);
		} else if (a == "--watchdog" && i + 1 < argc) {
			watchdog_s = (unsigned)strtoul(argv[++i], nullptr, 0);
		} else if (a == "--realtime") {
			realtime = true;
		} else if (a == "--realtime-from" && i + 1 < argc) {
			g_realtime_mark = argv[++i];
		} else if (a == "--mirror-stats") {
			g_mirror_stats = true;
		} else if (a == "--disk" && i + 1 < argc) {
			disks.push_back(argv[++i]);
		} else if (a == "--scsi" && i + 1 < argc) {
			scsi.push_back(argv[++i]);
		} else if (a == "--scsi-adapter" && i + 1 < argc) {
			scsi_adapter = argv[++i];
		} else if (a == "--net-card" && i + 1 < argc) {
			net_card = argv[++i];
		} else if (a == "--disk-fault" && i + 1 < argc) {
			std::string v = argv[++i];
			size_t c1 = v.find(','), c3 = v.rfind(','), c2 = c3 == std::string::npos ?
			    std::string::npos : v.rfind(',', c3 - 1);
			if (c1 == std::string::npos || c2 == std::string::npos || c2 <= c1) {
				usage(argv[0]);
				return 2;
			}
			std::string count = v.substr(c3 + 1);
			faults.push_back({strtoull(v.substr(0, c1).c_str(), nullptr, 0),
			    v.substr(c1 + 1, c2 - c1 - 1),
			    strtoull(v.substr(c2 + 1, c3 - c2 - 1).c_str(), nullptr, 0),
			    strtoull(count.c_str(), nullptr, 0), count == "all"});
		} else if (a == "--atapi" && i + 1 < argc) {
			disks.push_back(std::string("atapi:") + argv[++i]);
		} else if (a == "--usb" && i + 1 < argc) {
			usb.push_back(argv[++i]);
		} else if (a == "--usb-pcap" && i + 1 < argc) {
			usb_pcap = argv[++i];
		} else if (a == "--wlan-pcap" && i + 1 < argc) {
			wlan_pcap = argv[++i];
		} else if (a == "--wlan-peer" && i + 1 < argc) {
			wlan_peer = argv[++i];
		} else if (a == "--mac" && i + 1 < argc) {
			mac = argv[++i];
		} else if (a == "--tap" && i + 1 < argc) {
			tap = argv[++i];
		} else if (a == "--tap-wait" && i + 1 < argc) {
			tap_wait_ms = (unsigned)strtoul(argv[++i], nullptr, 0);
		} else if (a == "--clock-mark" && i + 1 < argc) {
			g_clock_mark = argv[++i];
		} else if (a == "--hook-mark" && i + 1 < argc) {
			const std::string v = argv[++i];
			const size_t eq = v.rfind('='), colon = v.rfind(':');
			if (eq == std::string::npos || colon == std::string::npos || colon < eq ||
			    eq == 0 || colon == eq + 1) {
				fprintf(stderr, "%s: --hook-mark takes TEXT=HOOK:ARG\n", kImage);
				return 2;
			}
			g_hook_marks.push_back({v.substr(0, eq), v.substr(eq + 1, colon - eq - 1),
			    strtoll(v.c_str() + colon + 1, nullptr, 0)});
		} else if (a == "--break-marker" && i + 1 < argc) {
			break_marker = argv[++i];
		} else if (a == "--serial1" && i + 1 < argc) {
			serial1 = argv[++i];
			if (serial1 != "pty") {
				fprintf(stderr, "%s: --serial1 takes pty\n", kImage);
				return 2;
			}
		} else if (a == "--load-at" && i + 1 < argc) {
			load_at = (uint32_t)strtoul(argv[++i], nullptr, 0);
		} else if (a == "--board-opt" && i + 1 < argc) {
			board_opts.push_back(argv[++i]);
		} else if (a == "--mmu-on") {
			mmu_on = true;
		} else if (a == "--help" || a == "-h") {
			usage(argv[0]);
			return 0;
		} else {
			usage(argv[0]);
			return 2;
		}
	}
	// The image's defaults first, so that the command line wins.
	std::string why;
	if (!sim::board_options_parse(sim::board_image_defaults(ZORVEX_BOARD, ZORVEX_IMAGE), &why)) {
		fprintf(stderr, "%s: the image's board options: %s\n", kImage, why.c_str());
		return 2;
	}
	for (const std::string &o : board_opts) {
		if (!sim::board_option_parse(o)) {
			fprintf(stderr, "%s: --board-opt takes NAME=VALUE, not \"%s\"\n", kImage,
			    o.c_str());
			return 2;
		}
	}
	if (!sim::board_options_check(ZORVEX_BOARD, &why)) {
		fprintf(stderr, "%s: --board-opt: %s (--help lists them)\n", kImage, why.c_str());
		return 2;
	}
	const sim::BoardDesc *bd = sim::board_find(ZORVEX_BOARD);
	if (bd == nullptr) {
		fprintf(stderr, "unknown board %s\n", ZORVEX_BOARD);
		return 1;
	}
	sim::BoardDesc b = *bd;
	if (ram_mib != 0)
		b.ram_size = ram_mib << 20;
	// Less than the start-up lays out would end in a fault with nothing
	// to say why; more than the board decodes is never seen.
	if (b.ram_min != 0 && b.ram_size < b.ram_min) {
		fprintf(stderr, "%s: the kernel needs %u MiB of RAM, --ram gave %u\n", b.name.c_str(),
		    b.ram_min >> 20, b.ram_size >> 20);
		return 2;
	}
	if (b.ram_decode != 0 && b.ram_size > b.ram_decode) {
		// A restarted image said it the first time.
		if (getenv(kRamEnv) == nullptr)
			fprintf(stderr, "%s: %u MiB of RAM; the board decodes %u MiB of it, "
			    "the rest is unused\n", b.name.c_str(), b.ram_size >> 20, b.ram_decode >> 20);
		b.ram_size = b.ram_decode;
	}
	b.disks = disks;
	b.scsi = scsi;
	b.scsi_adapter = scsi_adapter;
	b.net_card = net_card;
	b.usb = usb;
	b.usb_pcap = usb_pcap;
	b.wlan_pcap = wlan_pcap;
	b.wlan_peer = wlan_peer;
	if (!mac.empty()) {
		unsigned v[6];
		char end;
		if (sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
			&v[5], &end) != 6 || v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255 ||
		    v[4] > 255 || v[5] > 255) {
			fprintf(stderr, "%s: --mac takes xx:xx:xx:xx:xx:xx\n", kImage);
			return 2;
		}
		for (int k = 0; k < 6; k++)
			b.mac[k] = (uint8_t)v[k];
	}
	b.tap = tap;
	b.tap_wait_ms = tap_wait_ms;
	b.serial1 = serial1;
	b.bootargs = bootargs;
	if (load_at != 0)
		b.load_pa = load_at;
	b.entry_mmu_on = mmu_on;
	if (const char *fd = getenv(kRamEnv)) {
		b.ram_fd = atoi(fd);
		unsetenv(kRamEnv);
	}
	sim::Machine &m = sim::machine_create(b,
	    realtime ? sim::Clock::Mode::RealTime : sim::Clock::Mode::Deterministic);
	g_m = &m;
	if (realtime)
		g_realtime_mark.clear();
	g_script = std::make_unique<sim::ConsoleScript>(m);
	g_script->break_marker = break_marker;
	// Checked here, not at the marker: an empty hook would abort the run.
	if (!break_marker.empty() && m.test_hooks.count("uart_break") == 0) {
		fprintf(stderr, "%s: --break-marker: this board's console cannot send a break\n",
		    kImage);
		return 2;
	}
	for (const HookMark &h : g_hook_marks)
		if (m.test_hooks.count(h.hook) == 0) {
			fprintf(stderr, "%s: --hook-mark: no test hook named \"%s\"\n", kImage,
			    h.hook.c_str());
			return 2;
		}

	raw_tty();
	m.console_host_out = [](char c) {
		if (!g_clock_mark.empty() || !g_hook_marks.empty() || !g_realtime_mark.empty()) {
			if (c == '\n' || c == '\r') {
				// As an event: the console model's register write is
				// no place to change how time passes.
				if (!g_realtime_mark.empty() &&
				    g_out_line.find(g_realtime_mark) != std::string::npos) {
					g_realtime_mark.clear();
					g_m->clock.schedule_in(0, [] { g_m->clock.go_realtime(); });
				}
				if (!g_clock_mark.empty() &&
				    g_out_line.find(g_clock_mark) != std::string::npos) {
					fprintf(stderr, "%s: virtual %llu ns at \"%s\"\n", kImage,
					    (unsigned long long)g_m->clock.now(), g_clock_mark.c_str());
					g_clock_mark.clear();
				}
				// Later, outside the console model's register write.
				for (const HookMark &h : g_hook_marks)
					if (g_out_line.find(h.text) != std::string::npos)
						g_m->clock.schedule_in(1000000, [h] {
							g_m->test_hooks[h.hook](h.arg);
						});
				g_out_line.clear();
			} else if (g_out_line.size() < 4096) {
				g_out_line += c;
			}
		}
		g_m->note_progress();
		fputc(c, stdout);
		if (c == '\n' || c == '\r')
			fflush(stdout);
		g_last_out_ns = g_m->clock.now();
		g_script->out(c);
	};
	m.console_poll = console_poll;
	m.on_console_wait_at_end = [] { end_run("console input ended while the kernel waited for it"); };
	g_restart_argv.push_back(nullptr);
	m.on_reset = [](uint32_t how) {
		if (how == HW_RESET_WARM)
			restart();
		end_run(how == HW_RESET_POWEROFF ? "powered off" : "halted");
	};
	signal(SIGUSR1, [](int) { g_report_asked = 1; });
	sim::watchdog_start(m, watchdog_s);
	console_tick(quiet_end_s * 1000000000ull);
	if (reset_button_s != 0) {
		m.clock.schedule(reset_button_s * 1000000000ull, [] {
			fprintf(stderr, "%s: reset button pressed\n", kImage);
			restart();
		});
	}

	for (const DiskFault &f : faults) {
		m.clock.schedule(f.ms * 1000000ull, [f] {
			sim::AtaDisk *d = sim::AtaDisk::find(f.path);
			if (d == nullptr)
				return;
			d->fail_all = f.all;
			if (f.all || f.count == 0)
				d->fail_ranges.clear();
			else
				d->fail_ranges.emplace_back(f.lba, f.count);
		});
	}

	if (m.board.load) {
		uint32_t r[4] = {};
		m.board.load(m, r);
		hw_kernel_start(r[0], r[1], r[2], r[3]);
	} else {
		hw_phys_write(kBootArgsPa, bootargs.c_str(), (uint32_t)bootargs.size() + 1);
		hw_kernel_start(0, 0, 0, m.ram.base() + kBootArgsPa);
	}
	fprintf(stderr, "%s: the kernel's start-up code returned\n", kImage);
	return 1;
}
