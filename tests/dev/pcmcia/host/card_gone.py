"""After a card is pulled under the host-stack program
(tests/dev/usb/ueth_host_prog.c): its greetings run out, then its join of
the group needs the interface, which must be gone."""


def wait_join(board):
    """Waits for the program's join line; false when it never comes."""
    joined = board.wait_text("udp hello answered: 0\n", 120) and board.wait_text("\njoin: ", 30)
    if joined:
        board.wait_text("\n", 10, board.text().find("\njoin: ") + 1)
    return joined


def failures(joined, out):
    """The failure when the join did not fail, the interface still there."""
    if not joined or "\njoin: 0\n" in out:
        return ["the program's join after the removal did not fail"]
    return []
