# Prints every record of a 2.0 table as read by python3-dbfread: the live
# records in physical order, then the deleted ones, each as
# deleted-flag|RECORDNUM|EDITCOUNT|SEDITCOUNT|CONTENTS as hex.
import sys
from dbfread import DBF

table = DBF(sys.argv[1], load=False)


def show(flag, record):
    memo = record['CONTENTS']
    if memo is None:
        memo = b''
    elif isinstance(memo, str):
        memo = memo.encode('latin-1')
    values = ['' if record[name] is None else str(record[name])
              for name in ('RECORDNUM', 'EDITCOUNT', 'SEDITCOUNT')]
    print('|'.join([flag] + values + [memo.hex()]))


for record in table:
    show('0', record)
for record in table.deleted:
    show('1', record)
