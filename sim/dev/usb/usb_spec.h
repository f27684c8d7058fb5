// USB device models named on the machine's command line: "PORT=SPEC" with
// PORT "UNIT.PORT[.PORT]..." (a controller unit, its root port, then the
// ports of hubs named before) and SPEC one of
//   hub[:PORTS[:bus]]    a high-speed hub, 4 ports and self-powered by default
//                        (2-10 ports, or 255 for a crafted hub)
//   loopback             a vendor device echoing bulk OUT 2 on bulk IN 1
//   source               a vendor device whose bulk IN 1 never runs dry
//   endpoints            a vendor device echoing interrupt OUT 2 on interrupt
//                        IN 1, with an isochronous IN 3 of numbered packets
//                        and an unused isochronous OUT 3; alternate setting 1
//                        has a bulk IN 4 only
//   device:VID:PID[:QUIRK]...  a vendor device with bulk IN 1 and OUT 2;
//                        quirks: short7 (7-byte device descriptors), mps8
//                        (bMaxPacketSize0 8), power500 (500 mA), cfglen0 (an
//                        interface descriptor of length 0), cfglong
//                        (wTotalLength past the data), overrun (control
//                        reads answered whole past wLength), accent (the product
//                        name "USB caf\u00e9")
//   uaudio[:play=WAV][:rec=WAV][:vid=N][:pid=N]  a USB audio function
//                        playing into a WAV file and recording from one
//   umidi[:two|:garble|:many]  a USB MIDI function (midi_dev.h), two
//                        notes waiting on its IN endpoint
//   uvc[:bulk]           a video-class camera (uvc_dev.h) streaming over
//                        isochronous IN, or over bulk
//   pseye                the PlayStation Eye's bridge and sensor
//                        (pseye_dev.h), streaming over bulk
//   udl[:noedid][:mem=PATH]  a DisplayLink adapter and its monitor
//                        (udl_dev.h): no EDID, or its memory in a file
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/dev/usb/function.h"

namespace sim::usb {

// The model a SPEC names, or null with the reason in err.
std::unique_ptr<Function> make_function(const std::string &spec, std::string *err);

// "UNIT.PORT[.PORT]..." split into its numbers; false when malformed.
bool parse_port_path(const std::string &path, std::vector<int> *out);

} // namespace sim::usb
