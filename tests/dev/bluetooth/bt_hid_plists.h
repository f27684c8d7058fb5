// The peer dictionary of a keyboard and mouse as python's plistlib.dumps
// writes it, for the hub of the scripted controller (11:22:33:44:55:66)
// and its remote device (06:05:04:03:02:01): a boot keyboard under
// report 1 (LEDs Num, Caps and Scroll in its output report) and a
// three-button mouse with a wheel under report 2.
#ifndef _TESTS_DEV_BLUETOOTH_BT_HID_PLISTS_H_
#define _TESTS_DEV_BLUETOOTH_BT_HID_PLISTS_H_

static const char HID_KBD_MOUSE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>descriptor</key>\n"
    "\t<data>\n"
    "\tBQEJBqEBhQEFBxngKecVACUBdQGVCIEClQF1CIEBlQN1AQUIGQEpA5EClQF1BZEBlQZ1\n"
    "\tCBUAJv8ABQcZACn/gQDABQEJAqEBhQIFCRkBKQMlAXUBlQOBAnUFlQGBAQUBCTAJMQk4\n"
    "\tFYElf3UIlQOBBsA=\n"
    "\t</data>\n"
    "\t<key>local-bdaddr</key>\n"
    "\t<data>\n"
    "\tZlVEMyIR\n"
    "\t</data>\n"
    "\t<key>product-id</key>\n"
    "\t<integer>22136</integer>\n"
    "\t<key>remote-bdaddr</key>\n"
    "\t<data>\n"
    "\tAQIDBAUG\n"
    "\t</data>\n"
    "\t<key>service-name</key>\n"
    "\t<string>HID</string>\n"
    "\t<key>vendor-id</key>\n"
    "\t<integer>4660</integer>\n"
    "</dict>\n"
    "</plist>\n";

#endif
