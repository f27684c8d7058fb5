// Peer dictionaries as python's plistlib.dumps writes them, for the hub
// of the scripted controller (11:22:33:44:55:66); the peer 05:04:03:02:01:AA.
#ifndef _TESTS_DEV_BLUETOOTH_BT_HUB_PLISTS_H_
#define _TESTS_DEV_BLUETOOTH_BT_HUB_PLISTS_H_

// Holds three XML dictionaries that bt_hub_prog.c sends through the hub's node, each differing
// from the others in an address or the service. Its hub() counts the bytes up to the terminating
// NUL and passes that length with the pointer, so a text must hold no NUL inside. This one goes to
// both the attach and the detach request.
static const char HUB_MYSTERY[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>device-type</key>\n"
    "\t<string>mystery</string>\n"
    "\t<key>local-bdaddr</key>\n"
    "\t<data>\n"
    "\tZlVEMyIR\n"
    "\t</data>\n"
    "\t<key>remote-bdaddr</key>\n"
    "\t<data>\n"
    "\tqgECAwQF\n"
    "\t</data>\n"
    "\t<key>service-name</key>\n"
    "\t<string>mystery</string>\n"
    "</dict>\n"
    "</plist>\n";

// The local-bdaddr differs from the one the other two dictionaries share, so this request names
// another hub. It has no device-type key.
static const char HUB_NO_HUB[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>local-bdaddr</key>\n"
    "\t<data>\n"
    "\tCVVEMyIR\n"
    "\t</data>\n"
    "\t<key>remote-bdaddr</key>\n"
    "\t<data>\n"
    "\tqgECAwQF\n"
    "\t</data>\n"
    "\t<key>service-name</key>\n"
    "\t<string>HID</string>\n"
    "</dict>\n"
    "</plist>\n";

// Matches HUB_NO_HUB in keys and service-name but carries HUB_MYSTERY's local-bdaddr, which leaves
// remote-bdaddr as the value under test.
static const char HUB_ZERO_REMOTE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>local-bdaddr</key>\n"
    "\t<data>\n"
    "\tZlVEMyIR\n"
    "\t</data>\n"
    "\t<key>remote-bdaddr</key>\n"
    "\t<data>\n"
    "\tAAAAAAAA\n"
    "\t</data>\n"
    "\t<key>service-name</key>\n"
    "\t<string>HID</string>\n"
    "</dict>\n"
    "</plist>\n";

#endif
