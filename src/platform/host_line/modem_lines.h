// The modem lines of the bureau's serial port to a modem of its own: the
// modem's carrier detect (DCD), and DTR, which the host drops to make the
// modem hang up. A device without modem lines (a pty, an adapter that wires
// none) tells no carrier and takes no DTR.
#pragma once

struct modem_lines {
    enum class carrier_t { down, up, unknown };
    virtual ~modem_lines() = default;
    virtual carrier_t carrier() = 0;
    // Raises or drops DTR (RTS stays up); false when the device has no such line.
    virtual bool set_dtr(bool on) = 0;
};

// The lines of a tty, by its descriptor.
struct tty_modem_lines : modem_lines {
    explicit tty_modem_lines(int tty_fd) : fd(tty_fd) {}
    carrier_t carrier() override;
    bool set_dtr(bool on) override;

private:
    int fd;
};
