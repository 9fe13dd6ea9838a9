# How many entries each program's table holds: the one place the counts are
# stated. The build writes them out for the code (entry_counts.h, against
# which the tables are checked as they compile) and for the page's tests
# (entry_counts.json); the manuals take them from here.
set(MKVESA_ENTRIES_mkvesa800e 49)
set(MKVESA_ENTRIES_mkvesa800v 46)
