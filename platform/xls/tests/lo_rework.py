"""Edits a workbook in LibreOffice as a user would and saves it as .xls:
fills a formula down a range, then optionally deletes a row.

lo_rework.py PROFILE_DIR SRC DST SHEET RANGE FORMULA [DELETE_ROW]

SHEET is the sheet's index, RANGE a cell range such as "G3:H12" whose first
row takes FORMULA (in LibreOffice's English syntax) before it is filled down
the range; DELETE_ROW (0-based) is removed from the sheet afterwards.
LibreOffice runs headless with PROFILE_DIR as its home and its profile in
PROFILE_DIR/soffice-profile (the folder the C++ test helpers use too)."""
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException
from com.sun.star.lang import DisposedException
from com.sun.star.sheet.FillDirection import TO_BOTTOM

START_SECONDS = 240


def props(**values):
    out = []
    for name, value in values.items():
        p = PropertyValue()
        p.Name, p.Value = name, value
        out.append(p)
    return tuple(out)


def connect(office, pipe):
    """The office's component context, once its pipe accepts, or None when it
    exits first or does not accept before the deadline."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline and office.poll() is None:
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except NoConnectException:
            time.sleep(0.1)  # the office is still starting
    return None


def rework(ctx, src, dst, sheet_index, cells, formula, delete_row):
    desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(src)), "_blank", 0,
                                       props(Hidden=True))
    try:
        sheet = doc.Sheets.getByIndex(sheet_index)
        target = sheet.getCellRangeByName(cells)
        for c in range(target.Columns.Count):
            target.getCellByPosition(c, 0).setFormula(formula)
        target.fillAuto(TO_BOTTOM, 1)
        # Headless, the filled cells stay uncalculated and are saved with 0 for
        # their results; entering each formula again calculates it, as showing
        # the cells on screen would.
        for c in range(target.Columns.Count):
            for r in range(target.Rows.Count):
                cell = target.getCellByPosition(c, r)
                cell.setFormula(cell.getFormula())
        if delete_row is not None:
            sheet.Rows.removeByIndex(delete_row, 1)
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(dst)), props(FilterName="MS Excel 97"))
    finally:
        doc.close(True)
    try:
        desktop.terminate()
    except DisposedException:
        pass  # the office closed its end while answering: it is going, as asked


def make_profile(env, profile_arg):
    """A fresh profile's first start ends in a restart of the office: made in a
    step of its own so that the editing session never rides on it."""
    subprocess.run(["soffice", "--headless", "--norestore", "--terminate_after_init", profile_arg], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=START_SECONDS, check=True)


def main(profile_dir, src, dst, sheet_index, cells, formula, delete_row=None):
    pipe = "xlstest_%d" % os.getpid()
    env = dict(os.environ, HOME=profile_dir)
    profile = os.path.join(os.path.abspath(profile_dir), "soffice-profile")
    profile_arg = "-env:UserInstallation=" + uno.systemPathToFileUrl(profile)
    if not os.path.isdir(os.path.join(profile, "user")):
        make_profile(env, profile_arg)
    office = subprocess.Popen(
        ["soffice", "--headless", "--norestore", "--nologo", profile_arg,
         "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ctx = connect(office, pipe)
        if ctx is None:
            print("LibreOffice did not accept a connection", file=sys.stderr)
            return 1
        rework(ctx, src, dst, int(sheet_index), cells, formula, None if delete_row is None else int(delete_row))
        office.wait(START_SECONDS)
    finally:
        if office.poll() is None:
            office.kill()
            office.wait()
    return 0 if os.path.exists(dst) else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
