"""Prints, one per line, the SUMMARY, LOCATION and DESCRIPTION texts that python3-icalendar
reads from the events, tasks, journal entries and free/busy blocks of one .ics file, with white
space runs collapsed to single spaces."""
import sys

import icalendar

with open(sys.argv[1], "rb") as f:
    calendars = icalendar.Calendar.from_ical(f.read(), multiple=True)
for cal in calendars:
    for component in cal.walk():
        if component.name not in ("VEVENT", "VTODO", "VJOURNAL", "VFREEBUSY"):
            continue
        for key in ("SUMMARY", "LOCATION", "DESCRIPTION"):
            values = component.get(key)
            if values is None:
                continue
            for value in values if isinstance(values, list) else [values]:
                text = " ".join(str(value).split())
                if text:
                    print(text)
