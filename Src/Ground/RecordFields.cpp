/*
 * Lists which field names belong to which object of a record, one row for each pair of object and
 * name, with a flag for that pair. A name alone does not identify a row: Address stands under
 * Record, Device, UpdateStep and UpdateDevice. The flag belongs to the pair as well: Files is
 * false under Update but true under UpdateStep, so a lookup has to match the object and the name
 * together. The rows are grouped by object, and recordFieldTable hands them out in just this
 * order; nothing here sorts or searches them.
 */
#include "Ground/RecordFields.h"

#include <array>

namespace {

namespace F = RecordField;
using O = RecordObject;

// By object; a name in several objects stands in each.
constexpr RecordFieldEntry Table[] = {
    {O::Record, F::Durevu, false},
    {O::Record, F::Time, false},
    {O::Record, F::UtcOffset, false},
    {O::Record, F::Seconds, false},
    {O::Record, F::Host, true},
    {O::Record, F::Operator, true},
    {O::Record, F::Station, true},
    {O::Record, F::Job, true},
    {O::Record, F::Command, true},
    {O::Record, F::Args, true},
    {O::Record, F::Status, false},
    {O::Record, F::Outcome, false},
    {O::Record, F::Signal, false},
    {O::Record, F::OutputFailed, false},
    {O::Record, F::Output, true},
    {O::Record, F::Interface, true},
    {O::Record, F::InterfacePort, true},
    {O::Record, F::Address, false},
    {O::Record, F::NewAddress, false},
    {O::Record, F::Gateway, false},
    {O::Record, F::Devices, false},
    {O::Record, F::Location, false},
    {O::Record, F::Count, false},
    {O::Record, F::Format, false},
    {O::Record, F::Data, false},
    {O::Record, F::Value, true},
    {O::Record, F::File, true},
    {O::Record, F::Sha256, false},
    {O::Record, F::Firmware, false},
    {O::Record, F::RenamedTo, true},
    {O::Record, F::DeviceBefore, false},
    {O::Record, F::DeviceAfter, false},
    {O::Record, F::Qualification, false},
    {O::Record, F::Forced, false},
    {O::Record, F::Segments, false},
    {O::Record, F::Bytes, false},
    {O::Record, F::Repeats, false},
    {O::Record, F::GaveUp, false},
    {O::Record, F::LeftIn, false},
    {O::Record, F::Link, false},
    {O::Record, F::Ports, false},
    {O::Record, F::Update, false},

    {O::Firmware, F::Application, false},
    {O::Firmware, F::Version, false},
    {O::Firmware, F::Board, false},
    {O::Firmware, F::TypeCode, false},
    {O::Firmware, F::Segments, false},
    {O::Firmware, F::Size, false},
    {O::Firmware, F::Coverage, false},
    {O::Firmware, F::First, false},
    {O::Firmware, F::Last, false},

    {O::Link, F::Exchanges, false},
    {O::Link, F::Timeouts, false},
    {O::Link, F::ReadAgain, false},
    {O::Link, F::Reopens, false},
    {O::Link, F::PurgedBytes, false},
    {O::Link, F::Stray, false},
    {O::Link, F::LateReplyMs, false},
    {O::Link, F::SlowestReplyMs, false},

    {O::Plate, F::Application, false},
    {O::Plate, F::Version, false},
    {O::Plate, F::Board, false},
    {O::Plate, F::ProgramLoader, false},

    {O::Device, F::Address, false},
    {O::Device, F::Application, false},
    {O::Device, F::Version, false},
    {O::Device, F::Board, false},
    {O::Device, F::ProgramLoader, false},
    {O::Device, F::Label, true},

    {O::Port, F::Interface, true},
    {O::Port, F::Name, true},
    {O::Port, F::Usb, false},
    {O::Port, F::Serial, true},
    {O::Port, F::Manufacturer, true},
    {O::Port, F::Product, true},
    {O::Port, F::InUse, false},
    {O::Port, F::Gateway, false},

    {O::Update, F::Source, true},
    {O::Update, F::Go, false},
    {O::Update, F::Files, false},
    {O::Update, F::Plan, false},
    {O::Update, F::Devices, false},
    {O::Update, F::Planned, false},
    {O::Update, F::Updated, false},
    {O::Update, F::Failed, false},
    {O::Update, F::NotAttempted, false},

    {O::UpdateFile, F::File, true},
    {O::UpdateFile, F::Sha256, false},
    {O::UpdateFile, F::Plate, false},
    {O::UpdateFile, F::LeftOut, false},

    {O::UpdateStep, F::Address, false},
    {O::UpdateStep, F::Plate, false},
    {O::UpdateStep, F::Action, false},
    {O::UpdateStep, F::Files, true},

    {O::UpdateDevice, F::Address, false},
    {O::UpdateDevice, F::File, true},
    {O::UpdateDevice, F::Sha256, false},
    {O::UpdateDevice, F::Outcome, false},
    {O::UpdateDevice, F::DeviceBefore, false},
    {O::UpdateDevice, F::DeviceAfter, false},
    {O::UpdateDevice, F::Qualification, false},
    {O::UpdateDevice, F::Forced, false},
    {O::UpdateDevice, F::Segments, false},
    {O::UpdateDevice, F::Bytes, false},
    {O::UpdateDevice, F::Repeats, false},
    {O::UpdateDevice, F::GaveUp, false},
    {O::UpdateDevice, F::LeftIn, false},
};

}  // namespace

// The table itself is private to this file, so this view is the way to it from elsewhere. A reader
// walks the rows and picks those of its object; for Plate that gives Application, Version, Board
// and ProgramLoader, in that order. A field added to an object needs a row of its own here, even
// when another object already lists the same name, since no row is shared between objects.
std::span<const RecordFieldEntry> recordFieldTable()
{
    // The span takes its length from the array, whose size follows from its rows, so a new row
    // needs no count changed. Nothing is copied, and the view stays valid for the whole run
    // because the table is a constant with static storage.
    return Table;
}
