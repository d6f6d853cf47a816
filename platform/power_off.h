#pragma once

namespace korvel {

// The machine's power-off, planned and not forced. Injected, so that nothing but the
// installed program can ever power a machine off.
class PowerOff {
public:
    virtual ~PowerOff() = default;
    // Makes sure the process may power the machine off; false when it may not.
    virtual bool EnableShutdownPrivilege() = 0;
    // Asks for the power-off; false when it was refused.
    virtual bool RequestPowerOff() = 0;
};

}  // namespace korvel
