/*
 * Turns a ShownSheet into a D-Bus a{sv} and back from tables that name each entry's key and
 * signature and pair a writer with a reader. DisplayProperty::Append and Read both work from
 * SheetFields, and each battery page is a nested a{sv} driven by PageFields. AppendFields and
 * ReadFields walk the containers, while the Field's functions handle only the value inside the
 * variant. Reading goes by key, so table order sets the order on the wire but has no effect on
 * what is understood.
 */
#include "bus/display_property.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace korvel::bus {
namespace {

// Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: r=0x12, g=0x34, b=0x56 gives
// 0x123456.
std::uint32_t Packed(Rgb c) {
    return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// Undoes Packed. Each cast keeps the low eight bits, so 0x123456 >> 8 = 0x1234 yields green 0x34,
// and anything above bit 23 is dropped.
Rgb Unpacked(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// One entry of an a{sv}: its key, its variant's signature, how it is written and read.
template <typename Model>
struct Field {
    const char* key;
    // Both the signature the variant is opened with and part of the match in ReadFields, so it
    // must agree with what `append` writes and `read` takes.
    const char* type;
    std::function<int(sd_bus_message*, const Model&)> append;
    std::function<int(sd_bus_message*, Model&)> read;
};

// A number or flag: `Wire` is how sd-bus holds the D-Bus type `type` (a bool is an int).
template <typename Wire, typename Model, typename Member>
Field<Model> BasicField(const char* key, const char* type, Member Model::*member) {
    return {key, type,
            [member, type](sd_bus_message* m, const Model& model) {
                // sd-bus reads the value through an untyped pointer at the width of the D-Bus
                // type, so a one-byte bool must first be copied into a Wire variable.
                const auto v = static_cast<Wire>(model.*member);
                return sd_bus_message_append_basic(m, type[0], &v);
            },
            [member, type](sd_bus_message* m, Model& model) {
                // Read into a Wire variable for the same reason: sd-bus stores a whole int for
                // 'b', which would overrun a bool member. Starting from zero keeps a failed read
                // from storing an indeterminate value.
                Wire v{};
                const int r = sd_bus_message_read_basic(m, type[0], &v);
                model.*member = static_cast<Member>(v);
                return r;
            }};
}

template <typename Model>
Field<Model> IntField(const char* key, int Model::*member) {
    return BasicField<std::int32_t>(key, "i", member);
}

template <typename Model>
Field<Model> BoolField(const char* key, bool Model::*member) {
    return BasicField<int>(key, "b", member);
}

template <typename Model>
Field<Model> TextField(const char* key, std::string Model::*member) {
    return {key, "s",
            [member](sd_bus_message* m, const Model& model) {
                return sd_bus_message_append_basic(m, 's', (model.*member).c_str());
            },
            [member](sd_bus_message* m, Model& model) {
                const char* v = nullptr;
                const int r = sd_bus_message_read_basic(m, 's', &v);
                // `v` points into the message and is still null after a failure, so it is copied
                // into the string only on success.
                if (r >= 0) {
                    model.*member = v;
                }
                return r;
            }};
}

template <typename Model>
Field<Model> LabelField(const char* key, LabelModel Model::*member) {
    // The flag travels apart from the number because every number is a possible colour: black is
    // (text, true, 0). For an uncoloured label the number is only filler, which the reader
    // ignores.
    return {key, "(sbu)",
            [member](sd_bus_message* m, const Model& model) {
                const LabelModel& label = model.*member;
                // The variadic call needs arguments of exactly the width the signature says: an
                // int for 'b' and a 32-bit unsigned for 'u'.
                return sd_bus_message_append(m, "(sbu)", label.text.c_str(),
                                             label.colour.has_value() ? 1 : 0,
                                             Packed(label.colour.value_or(Rgb{})));
            },
            [member](sd_bus_message* m, Model& model) {
                const char* text = nullptr;
                int coloured = 0;
                std::uint32_t colour = 0;
                const int r = sd_bus_message_read(m, "(sbu)", &text, &coloured, &colour);
                if (r >= 0) {
                    model.*member = {
                        text, coloured != 0 ? std::optional(Unpacked(colour)) : std::nullopt};
                }
                return r;
            }};
}

// Writes each field as a dict entry holding the key and a variant. The first negative result is
// kept in `r`, every later step is then skipped, and that error is returned; the half-built
// message must not be sent.
template <typename Model>
int AppendFields(sd_bus_message* m, const std::vector<Field<Model>>& fields, const Model& model) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const Field<Model>& field : fields) {
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'e', "sv");
        }
        if (r >= 0) {
            r = sd_bus_message_append_basic(m, 's', field.key);
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'v', field.type);
        }
        if (r >= 0) {
            r = field.append(m, model);
        }
        if (r >= 0) {
            // Containers close from the inside out: this one ends the variant, the next one the
            // dict entry.
            r = sd_bus_message_close_container(m);
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Fills `model` from an a{sv}, leaving fields whose keys are missing as they were. After an error
// the model may be partly filled.
template <typename Model>
int ReadFields(sd_bus_message* m, const std::vector<Field<Model>>& fields, Model& model) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    // Zero means there was nothing left to enter, which is not an error to sd-bus but is a
    // malformed message here.
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    // Entering returns 0 at the end of the array, which ends the loop with `r` at 0; a negative
    // result also ends it and is returned below.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        char kind = 0;
        const char* type = nullptr;
        // For a variant, peeking gives the signature of its contents in `type` without moving the
        // read position, so the field can be chosen before the variant is entered.
        if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0 ||
            (r = sd_bus_message_peek_type(m, &kind, &type)) < 0) {
            return r;
        }
        const Field<Model>* known = nullptr;
        for (const Field<Model>& field : fields) {
            // Key and signature must both match. A "caption" arriving as "i" instead of "s" finds
            // no field and is skipped rather than misread.
            if (std::strcmp(field.key, key) == 0 && std::strcmp(field.type, type) == 0) {
                known = &field;
            }
        }
        if (known == nullptr) {
            // The whole variant must be consumed even when unknown, because the dict entry cannot
            // be exited with unread data in it.
            r = sd_bus_message_skip(m, "v");
        } else if ((r = sd_bus_message_enter_container(m, 'v', type)) >= 0 &&
                   (r = known->read(m, model)) >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

// The entries of one battery page, built once on first use. A member of the page that has no entry
// here is not carried and keeps its default in the viewer. Changing a key or a type makes a reader
// with the old table skip that entry.
const std::vector<Field<BatteryPageModel>>& PageFields() {
    using P = BatteryPageModel;
    static const std::vector<Field<P>> fields{
        TextField("chemistry", &P::chemistry),
        IntField("capacity-bar", &P::capacityBar),
        IntField("voltage-bar", &P::voltageBar),
        IntField("temperature-bar", &P::temperatureBar),
        TextField("capacity", &P::capacity),
        LabelField("voltage", &P::voltage),
        LabelField("temperature", &P::temperature),
        IntField("charge-bar", &P::chargeBar),
        LabelField("charge-current", &P::chargeCurrent),
        IntField("discharge-bar", &P::dischargeBar),
        LabelField("discharge-current", &P::dischargeCurrent),
        TextField("caption", &P::caption),
        LabelField("state", &P::state),
    };
    return fields;
}

// One page as an a{sv} inside the sheet's own variant.
Field<ShownSheet> PageField(const char* key, std::optional<BatteryPageModel> DisplayModel::*page) {
    return {key, "a{sv}",
            [page](sd_bus_message* m, const ShownSheet& s) {
                // Dereferences the optional, so the page must be there; DisplayProperty::Append
                // leaves this field out when it is not.
                return AppendFields(m, PageFields(), *(s.display.*page));
            },
            [page](sd_bus_message* m, ShownSheet& s) {
                // Creates a fresh page before reading it, so after a successful read a page is
                // present exactly when its key was in the message.
                return ReadFields(m, PageFields(), (s.display.*page).emplace());
            }};
}

// A display field reached through the sheet.
template <typename Make, typename Member>
Field<ShownSheet> OfDisplay(Make make, const char* key, Member DisplayModel::*member) {
    // `make` is one of the field makers above, such as BoolField<D>. It builds a field for the
    // inner model, and the lambdas below keep copies of its functions because this local is gone
    // once they run.
    Field<DisplayModel> field = make(key, member);
    return {key, field.type,
            [append = field.append](sd_bus_message* m, const ShownSheet& s) {
                return append(m, s.display);
            },
            [read = field.read](sd_bus_message* m, ShownSheet& s) { return read(m, s.display); }};
}

// The same wrapping as OfDisplay, for members of the sheet's port panel.
template <typename Make, typename Member>
Field<ShownSheet> OfPortPanel(Make make, const char* key, Member PortPanelModel::*member) {
    Field<PortPanelModel> field = make(key, member);
    return {key, field.type,
            [append = field.append](sd_bus_message* m, const ShownSheet& s) {
                return append(m, s.portPanel);
            },
            [read = field.read](sd_bus_message* m, ShownSheet& s) { return read(m, s.portPanel); }};
}

// The indicator map as an array of structs, its map key first. With no indicators the array is
// opened and closed empty, which is still a valid value.
Field<ShownSheet> Indicators() {
    return {"indicators", "a(iisb)",
            [](sd_bus_message* m, const ShownSheet& s) {
                int r = sd_bus_message_open_container(m, 'a', "(iisb)");
                for (const auto& [id, indicator] : s.display.status.indicators) {
                    if (r >= 0) {
                        r = sd_bus_message_append(m, "(iisb)", id, indicator.picture,
                                                  indicator.tooltip.c_str(),
                                                  indicator.tooltipActive ? 1 : 0);
                    }
                }
                return r < 0 ? r : sd_bus_message_close_container(m);
            },
            [](sd_bus_message* m, ShownSheet& s) {
                int r = sd_bus_message_enter_container(m, 'a', "(iisb)");
                std::int32_t id = 0;
                std::int32_t picture = 0;
                const char* tooltip = nullptr;
                int active = 0;
                // Reading returns 0 at the end of the array. The leading check on `r` stops the
                // loop when the array could not be entered.
                while (r >= 0 && (r = sd_bus_message_read(m, "(iisb)", &id, &picture, &tooltip,
                                                          &active)) > 0) {
                    s.display.status.indicators[id] = {picture, tooltip, active != 0};
                    // The picture set is not on the wire; it is rebuilt from the ids in arrival
                    // order. An entry (3, 7, "x", true) sets indicators[3] and appends 3 here.
                    s.display.status.pictureSet.push_back(id);
                }
                return r < 0 ? r : sd_bus_message_exit_container(m);
            }};
}

// The top-level entries. "total-time" and "indicators" have functions of their own because they
// lie in display.status, one level deeper than the member pointers OfDisplay takes.
const std::vector<Field<ShownSheet>>& SheetFields() {
    using D = DisplayModel;
    static const std::vector<Field<ShownSheet>> fields{
        OfDisplay(BoolField<D>, "no-battery", &D::noBattery),
        OfDisplay(TextField<D>, "firmware", &D::firmware),
        Field<ShownSheet>{"total-time", "s",
                          [](sd_bus_message* m, const ShownSheet& s) {
                              return sd_bus_message_append_basic(
                                  m, 's', s.display.status.totalTime.c_str());
                          },
                          [](sd_bus_message* m, ShownSheet& s) {
                              const char* v = nullptr;
                              const int r = sd_bus_message_read_basic(m, 's', &v);
                              if (r >= 0) {
                                  s.display.status.totalTime = v;
                              }
                              return r;
                          }},
        Indicators(),
        PageField("battery-a", &D::pageA),
        PageField("battery-b", &D::pageB),
        OfPortPanel(IntField<PortPanelModel>, "port-row", &PortPanelModel::row),
        OfPortPanel(LabelField<PortPanelModel>, "port-status", &PortPanelModel::status),
        OfPortPanel(IntField<PortPanelModel>, "port-indicator", &PortPanelModel::indicator),
        OfPortPanel(BoolField<PortPanelModel>, "port-selection", &PortPanelModel::selectable),
    };
    return fields;
}

}  // namespace

int DisplayProperty::Append(sd_bus_message* m, const ShownSheet& sheet) {
    std::vector<Field<ShownSheet>> fields;
    for (const Field<ShownSheet>& field : SheetFields()) {
        // An absent page is shown by its missing key, as an empty optional has no value to write.
        // With only page A present, nine of the ten entries go out.
        const bool absentPage =
            (std::strcmp(field.key, "battery-a") == 0 && !sheet.display.pageA) ||
            (std::strcmp(field.key, "battery-b") == 0 && !sheet.display.pageB);
        if (!absentPage) {
            fields.push_back(field);
        }
    }
    return AppendFields(m, fields, sheet);
}

// Starts from a default sheet, so nothing from an earlier read survives: a page whose key is
// missing ends up absent.
int DisplayProperty::Read(sd_bus_message* m, ShownSheet* sheet) {
    *sheet = ShownSheet{};
    return ReadFields(m, SheetFields(), *sheet);
}

}  // namespace korvel::bus
