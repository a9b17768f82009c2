# The libraries and datasource.ini files under ROOT (the "tessary" folder of a
# data folder), listed for comparing one program's output with another's:
# every file of "<user>/My Collection" and every "<user>/datasource.ini", by
# relative path, with exactly these parts masked, because every conversion
# makes them afresh:
#   Library.txt        line 2, the library's GUID
#   NNNNN.txt (pages)  in the 80-character sync header, fields 6 and 10 (bytes
#                      40-47 and 72-79), the creation stamp; line 2, the
#                      conversion time before ",Tessary 2-0-x"
#   _PageSyncBits.txt  the same two fields of each page's record
#   datasource.ini     in the library's folder, DATA_FOLDER (the data folder
#                      the program was given: %APPDATA% on Windows, --data-dir
#                      on Linux); the rest of the path must be the same
# Every other byte, line ends included, is compared as it is; "\r" is shown
# as "<CR>".
# Usage: library_listing.py ROOT DATA_FOLDER
import os, re, sys
root, data_folder = sys.argv[1], sys.argv[2]
def header(h):
    return h[:40] + "-" * 8 + h[48:72] + "-" * 8 + h[80:]
for folder, _, files in sorted(os.walk(root)):
    for name in sorted(files):
        path = os.path.join(folder, name)
        parts = os.path.relpath(path, root).split(os.sep)
        if not (parts[1:] == ["datasource.ini"] or (len(parts) > 2 and parts[1] == "My Collection")):
            continue
        text = open(path, "rb").read().decode("latin-1")
        if name == "Library.txt":
            lines = text.split("\n")
            if len(lines) > 1:
                lines[1] = "<guid>\r"
            text = "\n".join(lines)
        elif re.fullmatch(r"\d{5}\.txt", name):
            text = header(text[:80]) + text[80:]
            text = re.sub(r"\n\d{14},Tessary 2-0-x\r\n", "\n<time>,Tessary 2-0-x\r\n", text, count=1)
        elif name == "_PageSyncBits.txt":
            text = "\n".join(l[:6] + header(l[6:86]) + l[86:] if len(l) >= 86 and l[5] == ":" else l
                             for l in text.split("\n"))
        elif name == "datasource.ini":
            # Each system registers the library with its own separator.
            text = re.sub(re.escape(data_folder) + r"[\\/]tessary[\\/]([^\r\n\\/]*)[\\/]My Collection",
                          lambda m: "<data folder>\\tessary\\" + m.group(1) + "\\My Collection", text, count=1)
        print("==== %s" % os.path.relpath(path, root))
        print(text.replace("\r", "<CR>"))
