#include "sim/dev/usb/tv_dev.h"

#include <fstream>
#include <iterator>

#include "sim/dev/tvdemod.h"
#include "sim/dev/usb/au0828_dev.h"
#include "sim/dev/xceive.h"

namespace sim::usb {

namespace {

// The bridge owns the chips behind it, so they live and go with the plug.
class Au0828Board : public Au0828Dev {
public:
	explicit Au0828Board(Machine &m) : demod_(m, "au8522", 0x47, 2), tuner_(m, "xc5k", 0x61)
	{
		targets = {&demod_, &tuner_};
		// Product 5000: the tuner's firmware is already running.
		m.test_hooks["xc5k.set"](8 << 16 | 5000);
	}

private:
	TvDemod demod_;
	XceiveTuner tuner_;
};

} // namespace

std::unique_ptr<Function>
make_tv_function(const std::string &spec, Machine &m, std::string *err)
{
	if (spec != "au0828" && spec.rfind("au0828:", 0) != 0)
		return nullptr;
	auto d = std::make_unique<Au0828Board>(m);
	if (spec == "au0828")
		return d;
	if (spec.rfind("au0828:ts=", 0) != 0) {
		*err = "au0828[:ts=PATH]";
		return nullptr;
	}
	std::ifstream f(spec.substr(10), std::ios::binary);
	if (!f) {
		*err = "cannot open the stream " + spec.substr(10);
		return nullptr;
	}
	d->stream.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	return d;
}

} // namespace sim::usb
