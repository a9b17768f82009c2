# Writes a Clipper table with an M memo through python3-dbf: the rows of the
# table-engine interop test (RECORDNUM n, EDITCOUNT n+1, SEDITCOUNT 0, a
# memo of the listed length), the third one deleted.
import sys
import dbf

SIZES = [0, 1, 511, 512, 513, 65500]
table = dbf.Table(sys.argv[1], 'RECORDNUM N(10,0); EDITCOUNT N(7,0); SEDITCOUNT N(7,0); CONTENTS M',
                  dbf_type='clp')
table.open(dbf.READ_WRITE)
for n, size in enumerate(SIZES, start=10):
    table.append((n, n + 1, 0, chr(ord('a') + n - 10) * size))
dbf.delete(table[2])
table.close()
