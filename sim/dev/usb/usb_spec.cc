/*
 * Turns the text of a device spec into a USB device model, and splits port paths into numbers.
 * make_function() cuts the spec at its colons and tests the first part against the known names;
 * the branch that matches builds the model and applies its options, or sets the error text and
 * returns null. The plain vendor devices start from the common descriptors of vendor_device() and
 * then change them.
 */
#include "sim/dev/usb/usb_spec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "sim/dev/usb/fmtuner_dev.h"
#include "sim/dev/usb/hid_dev.h"
#include "sim/dev/usb/hub.h"
#include "sim/dev/usb/irda_dev.h"
#include "sim/dev/usb/midi_dev.h"
#include "sim/dev/usb/msc.h"
#include "sim/dev/usb/printer_dev.h"
#include "sim/dev/usb/script_dev.h"
#include "sim/dev/usb/uac_dev.h"
#include "sim/dev/usb/uvc_dev.h"
#include "sim/dev/usb/pseye_dev.h"
#include "sim/dev/usb/udl_dev.h"
#include "sim/dev/usb/scsi_scanner.h"

namespace sim::usb {

namespace {

// Widens each byte to a 16-bit unit and fills in the length last, so the first byte starts as 0:
// "0001" gives 2 + 4 * 2 = 10. The length is one byte, which limits the text to 126 characters.
ScriptDev::Bytes
string_desc(const char *s)
{
	ScriptDev::Bytes d = {0, 3};
	for (; *s != '\0'; s++) {
		d.push_back((uint8_t)*s);
		d.push_back(0);
	}
	d[0] = (uint8_t)d.size();
	return d;
}

// Builds a vendor-class device with bulk IN 1 and bulk OUT 2, 512 bytes a packet. The
// configuration's total length, 32, is 9 + 9 + 7 + 7 and has to follow any change to the
// descriptors. The 1, 2, 3 near the end of the device descriptor are indexes into strings.
std::unique_ptr<ScriptDev>
vendor_device(uint16_t vid, uint16_t pid, const char *product)
{
	auto d = std::make_unique<ScriptDev>();
	d->device_desc = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64, (uint8_t)vid, (uint8_t)(vid >> 8),
	    (uint8_t)pid, (uint8_t)(pid >> 8), 0x00, 0x01, 1, 2, 3, 1};
	d->config_desc = {9, 2, 32, 0, 1, 1, 0, 0x80, 50,
	    9, 4, 0, 0, 2, 0xff, 0, 0, 0,
	    7, 5, 0x81, 2, 0x00, 0x02, 0,
	    7, 5, 0x02, 2, 0x00, 0x02, 0};
	d->strings[0] = {4, 3, 0x09, 0x04};
	d->strings[1] = string_desc("Zorvex");
	d->strings[2] = string_desc(product);
	d->strings[3] = string_desc("0001");
	return d;
}

// Base 0 takes 0x1f as hex and a leading 0 as octal, so 010 is 8. Trailing characters fail. A
// number outside the range is still written to *v, so the value counts only when the result is
// true.
bool
number(const std::string &s, long lo, long hi, long *v)
{
	if (s.empty())
		return false;
	char *end;
	*v = strtol(s.c_str(), &end, 0);
	return *end == '\0' && *v >= lo && *v <= hi;
}

} // namespace

// 0.1.3 gives 0, 1 and 3. An empty part fails, as in 0..3 or after a trailing dot, and so does a
// unit without a port. After a failure, out may hold the numbers read so far.
bool
parse_port_path(const std::string &path, std::vector<int> *out)
{
	out->clear();
	size_t at = 0;
	for (;;) {
		const size_t dot = path.find('.', at);
		long v;
		if (!number(path.substr(at, dot == std::string::npos ? std::string::npos : dot - at),
		    0, 255, &v))
			return false;
		out->push_back((int)v);
		if (dot == std::string::npos)
			break;
		at = dot + 1;
	}
	return out->size() >= 2;
}

std::unique_ptr<Function>
make_function(const std::string &spec, std::string *err)
{
	// An empty spec still yields one part, so f[0] exists. Every colon splits, so a file path in a
	// spec cannot contain one.
	std::vector<std::string> f;
	for (size_t at = 0;;) {
		const size_t c = spec.find(':', at);
		f.push_back(spec.substr(at, c == std::string::npos ? std::string::npos : c - at));
		if (c == std::string::npos)
			break;
		at = c + 1;
	}
	if (f[0] == "hub" && f.size() <= 3) {
		long n = 4;
		// n keeps its 4 when no count is given; the second number() call admits 255 alone.
		if (f.size() >= 2 && !(number(f[1], 2, 10, &n) || (number(f[1], 255, 255, &n)))) {
			*err = "a hub has 2 to 10 ports, or 255";
			return nullptr;
		}
		if (f.size() == 3 && f[2] != "bus") {
			*err = "hub:PORTS:bus for a bus-powered hub";
			return nullptr;
		}
		return std::make_unique<Hub>((int)n, f.size() != 3);
	}
	if (f[0] == "loopback" && f.size() == 1) {
		auto d = vendor_device(0x5a5a, 0x0001, "USB loopback");
		d->echo_out = 0x02;
		d->echo_in = 0x81;
		return d;
	}
	if (f[0] == "endpoints" && f.size() == 1) {
		// Interrupt OUT 2 echoed packet for packet on interrupt IN 1, an
		// isochronous IN 3 whose packets are shorter than its 512, and an
		// isochronous OUT 3 that takes nothing; alternate setting 1 has
		// only a bulk IN 4.
		auto d = vendor_device(0x5a5a, 0x0003, "USB endpoints");
		// The total length 62 is 9 + 9 + 4 * 7 up to the end of setting 0, and 9 + 7 for setting
		// 1.
		d->config_desc = {9, 2, 62, 0, 1, 1, 0, 0x80, 50,
		    9, 4, 0, 0, 4, 0xff, 0, 0, 0,
		    7, 5, 0x81, 3, 64, 0, 4,
		    7, 5, 0x02, 3, 64, 0, 4,
		    7, 5, 0x83, 1, 0x00, 0x02, 1,
		    7, 5, 0x03, 1, 0x00, 0x02, 1,
		    9, 4, 0, 1, 1, 0xff, 0, 0, 0,
		    7, 5, 0x84, 2, 0x00, 0x02, 0};
		d->echo_out = 0x02;
		d->echo_in = 0x81;
		d->stream_in = 0x83;
		d->stream_len = 200;
		return d;
	}
	if (f[0] == "irda" && f.size() == 1)
		return make_mirrored_irda();
	if (f[0] == "stir4200" && f.size() == 1)
		return make_mirrored_stir();
	if (f[0] == "fmtuner" && f.size() == 1)
		return make_logging_fmtuner();
	if (f[0] == "printer" && f.size() == 2)
		return make_printer_to_file(f[1], err);
	if (f[0] == "scsiscanner" && f.size() == 1)
		return std::make_unique<ScsiScanner>();
	if (f[0] == "scanner" && f.size() == 1) {
		// An Epson GT-9700F with answers ready, as a scanner sends what
		// it was asked for: 1024, 1024 and 952 bytes; then 1024 and a
		// short 300; then 700. Byte i of each is (i * 7 + length) & 0xff.
		auto d = vendor_device(0x04b8, 0x0112, "GT-9700F");
		// Each answer is queued as an entry of its own. The length shifts the pattern: the first
		// byte is 0 for 1024, 184 for 952 and 44 for 300.
		for (uint32_t n : {1024u, 1024u, 952u, 1024u, 300u, 700u}) {
			ScriptDev::Bytes b(n);
			for (uint32_t i = 0; i < n; i++)
				b[i] = (uint8_t)(i * 7 + n);
			d->eps[0x81].in.push_back(std::move(b));
		}
		return d;
	}
	if (f[0] == "source" && f.size() == 1) {
		auto d = vendor_device(0x5a5a, 0x0002, "USB source");
		d->endless_in = 0x81;
		return d;
	}
	if (f[0] == "hid" && f.size() <= 2) {
		static const struct {
			const char *name;
			HidKind kind;
		} kinds[] = {
			{"ids13", HidKind::RawIds13}, {"kbd", HidKind::Keyboard},
			{"mouse", HidKind::Mouse}, {"touch", HidKind::Touch},
			{"cycom", HidKind::Cycom}, {"cycom32", HidKind::Cycom32},
			{"temper", HidKind::Temper},
		};
		if (f.size() == 1)
			return std::make_unique<HidDev>(HidKind::Raw);
		for (const auto &k : kinds)
			if (f[1] == k.name)
				return std::make_unique<HidDev>(k.kind);
		*err = "hid[:ids13|:kbd|:mouse|:touch|:cycom|:cycom32|:temper]";
		return nullptr;
	}
	if (f[0] == "egalax" && f.size() == 1)
		return std::make_unique<HidDev>(HidKind::Egalax);
	if (f[0] == "msc" && f.size() >= 2) {
		bool ro = false, isd = false, nec = false, atapi = false;
		long luns = 0;
		// Options apply from left to right, so the last of nolun and maxlunN wins. A bare maxlun
		// is an error, as number() refuses the empty rest.
		for (size_t i = 2; i < f.size(); i++) {
			if (f[i] == "ro")
				ro = true;
			else if (f[i] == "nolun")
				luns = -1;
			else if (f[i] == "isd")
				isd = true;
			else if (f[i] == "isdnec")
				isd = nec = true;
			else if (f[i] == "atapi")
				atapi = true;
			else if (f[i].rfind("maxlun", 0) == 0 && number(f[i].substr(6), 0, 15, &luns))
				;
			else {
				*err = "msc:PATH[:ro][:nolun][:maxlunN][:isd|:isdnec|:atapi]";
				return nullptr;
			}
		}
		const int fd = open(f[1].c_str(), ro ? O_RDONLY : O_RDWR);
		struct stat st;
		// An image below 512 bytes is refused. After a failed open fstat is skipped and there is
		// no descriptor to close.
		if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 512) {
			if (fd >= 0)
				close(fd);
			*err = "cannot open the image " + f[1];
			return nullptr;
		}
		auto d = std::make_unique<Msc>(fd, (uint64_t)st.st_size, ro);
		d->max_lun = (int)luns;
		if (isd)
			d->make_isd200(nec);
		if (atapi)
			d->make_atapi();
		return d;
	}
	if (f[0] == "umidi" && f.size() <= 2) {
		static const char *const variants[] = {"", "two", "garble", "many"};
		// The index into variants is the number passed to make_midi_function(), so the order of
		// the names matters. garble is 2, the one whose notes go to endpoint 0x81 rather than
		// 0x82.
		for (int v = 0; v < 4; v++) {
			if ((f.size() == 1 && v == 0) || (f.size() == 2 && f[1] == variants[v])) {
				auto d = make_midi_function(v);
				// Two notes wait on the first IN endpoint for a reader.
				d->eps[v == 2 ? 0x81 : 0x82].in.push_back({0x09, 0x90, 0x3c, 0x40});
				d->eps[v == 2 ? 0x81 : 0x82].in.push_back({0x08, 0x80, 0x3c, 0x00});
				return d;
			}
		}
		*err = "umidi[:two|:garble|:many]";
		return nullptr;
	}
	if (f[0] == "uvc" && (f.size() == 1 || (f.size() == 2 && f[1] == "bulk")))
		return std::make_unique<UvcDev>(f.size() == 2);
	if (f[0] == "pseye" && f.size() == 1)
		return std::make_unique<PsEyeDev>();
	if (f[0] == "udl") {
		bool edid = true;
		std::string mem;
		for (size_t i = 1; i < f.size(); i++) {
			if (f[i] == "noedid")
				edid = false;
			else if (f[i].rfind("mem=", 0) == 0)
				mem = f[i].substr(4);
			else {
				*err = "udl[:noedid][:mem=PATH]";
				return nullptr;
			}
		}
		auto d = std::make_unique<UdlDev>(edid);
		if (!mem.empty() && !d->map_memory(mem)) {
			*err = "cannot map " + mem;
			return nullptr;
		}
		return d;
	}
	if (f[0] == "uaudio") {
		long v = 0x5a5a, p = 0x0003;
		std::string play, rec;
		for (size_t i = 1; i < f.size(); i++) {
			if (f[i].rfind("play=", 0) == 0)
				play = f[i].substr(5);
			else if (f[i].rfind("rec=", 0) == 0)
				rec = f[i].substr(4);
			else if (f[i].rfind("vid=", 0) == 0 && number(f[i].substr(4), 0, 0xffff, &v))
				;
			else if (f[i].rfind("pid=", 0) == 0 && number(f[i].substr(4), 0, 0xffff, &p))
				;
			else {
				*err = "uaudio[:play=WAV][:rec=WAV][:vid=N][:pid=N]";
				return nullptr;
			}
		}
		// play_to() and record_from() run after all options are read, so a bad option fails before
		// either file is touched.
		auto d = std::make_unique<UacDev>((uint16_t)v, (uint16_t)p);
		if (!play.empty() && !d->play_to(play)) {
			*err = "cannot write " + play;
			return nullptr;
		}
		if (!rec.empty() && !d->record_from(rec)) {
			*err = "cannot read the WAV " + rec;
			return nullptr;
		}
		return d;
	}
	long vid, pid;
	if (f[0] == "device" && f.size() >= 3 && number(f[1], 0, 0xffff, &vid) &&
	    number(f[2], 0, 0xffff, &pid)) {
		auto d = vendor_device((uint16_t)vid, (uint16_t)pid, "USB device");
		for (size_t i = 3; i < f.size(); i++) {
			ScriptDev::Rule r;
			// Type 0x80 with request 6 is GET_DESCRIPTOR; a quirk that uses the rule adds the
			// value and the data.
			r.type = 0x80;
			r.request = 6;
			if (f[i] == "short7") {
				// The device descriptor cut to 7 bytes, every time.
				r.value = 0x0100;
				// These are bytes 0 to 6, so an mps8 before or after this quirk makes no
				// difference: it changes byte 7.
				r.data.assign(d->device_desc.begin(), d->device_desc.begin() + 7);
				d->rules.push_back(r);
			} else if (f[i] == "mps8") {
				d->device_desc[7] = 8;
			} else if (f[i] == "power500") {
				// The field counts in units of 2 mA, so 250 means 500 mA.
				d->config_desc[8] = 250;
			} else if (f[i] == "cfglen0") {
				d->config_desc[9] = 0;	// the interface descriptor's bLength
			} else if (f[i] == "cfglong") {
				d->config_desc[2] = 200;	// wTotalLength past the data
			} else if (f[i] == "overrun") {
				d->overrun = true;
			} else if (f[i] == "accent") {
				// A product name beyond ASCII: "USB caf\u00e9".
				d->strings[2] = string_desc("USB caf");
				d->strings[2].insert(d->strings[2].end(), {0xe9, 0x00});
				// The added unit makes the descriptor 18 bytes, while string_desc() had set 16 for
				// seven characters.
				d->strings[2][0] = (uint8_t)d->strings[2].size();
			} else {
				*err = "unknown device quirk \"" + f[i] + "\"";
				return nullptr;
			}
		}
		return d;
	}
	*err = "unknown device \"" + spec + "\"";
	// A known name with the wrong number of parts ends here too, such as loopback:1, and so does a
	// device whose VID is above 0xffff.
	return nullptr;
}

} // namespace sim::usb
