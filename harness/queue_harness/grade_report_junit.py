"""The grade report as JUnit XML (junit.xml), and JUnit files of shards joined."""

import re
import xml.etree.ElementTree as ET

from .grade_report import UNIT, columns, headline, rows, shortest, terminal_text, unboxed, visible, warning_lines
from .grade_report_shape import shaped


# --- JUnit XML -----------------------------------------------------------------------

def xml_text(text, lines=False):
    """Text for JUnit XML (which ElementTree then escapes): only characters that
    XML 1.0 holds, and none that would act or hide on a terminal that shows it;
    one line unless lines."""
    return visible(text, keep="\t\n" if lines else "")


def difference_body(program, difference):
    lines = [headline(program, difference), "",
             f"shortest script ({difference['commands']} commands, shrunk from {difference.get('shrunk_from')}):",
             f"    {terminal_text(difference['script'])}", "", f"    {difference.get('command') or ''}", ""]
    lines += difference.get("diff") or []
    if difference.get("diff_left_out"):
        lines.append(f"[{difference['diff_left_out']} more lines of the diff left out]")
    if difference.get("unsteady"):
        lines.append(f"[the candidate differs so in {difference['unsteady']} runs of this script]")
    if difference.get("cost"):
        lines.append(difference["cost"].get("text") or "")
    if difference.get("rerun"):
        lines += ["", f"rerun: {difference['rerun']}"]
    return "\n".join(xml_text(line) for line in lines)


def junit_suite(report, r):
    name = xml_text(r.name)
    suite = ET.Element("testsuite", name=name)
    seconds = r.submission.get("seconds") or 0
    properties = ET.SubElement(suite, "properties")
    for key, value in (("path", r.submission.get("path")), ("seed", report.get("seed")),
                       ("status", r.submission.get("status")),
                       *(("warnings", line) for line in warning_lines(report, [r])),
                       *(("malformed", line) for line in r.submission["malformed"])):
        ET.SubElement(properties, "property", name=key, value=xml_text(value))
    counts = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    if r.span is not None:
        status = r.submission.get("status")
        case = ET.SubElement(suite, "testcase", classname=name,
                             name="build" if status in ("build failed", "nothing to grade") else "grading")
        error = ET.SubElement(case, "error", message=xml_text(r.span), type=xml_text(status))
        log = r.submission.get("log")
        error.text = xml_text(r.span) + (f"\nlog: {xml_text(log)}" if log else "")
        counts["tests"], counts["errors"] = 1, 1
    else:
        for column in columns(report):
            cell = r.cells[column]
            case = ET.SubElement(suite, "testcase", classname=name, name=xml_text(column))
            counts["tests"] += 1
            if cell.kind == "not run":
                ET.SubElement(case, "skipped", message="not run")
                counts["skipped"] += 1
            elif cell.kind == "fail":
                counts["failures"] += 1
                if cell.unit is not None:
                    unit = cell.unit
                    failure = ET.SubElement(case, "failure", message=xml_text(cell.text), type=UNIT)
                    failure.text = "\n".join(["failed: " + ", ".join(map(xml_text, unit.get("failed", []))), "",
                                               xml_text(unit.get("first_failure"), lines=True)])
                else:
                    program, first = shortest(cell.differences)
                    failure = ET.SubElement(case, "failure", message=xml_text(headline(program, first)),
                                            type=xml_text(column))
                    failure.text = "\n\n".join(difference_body(p, d) for p, d in cell.differences)
    for key, value in counts.items():
        suite.set(key, str(value))
    suite.set("time", f"{seconds:.3f}")
    return suite


def _attribute_number(suite, key):
    """A suite's count or time; 0 for one that is no number (a file not ours)."""
    value = suite.get(key, "0")
    return float(value) if re.fullmatch(r"\d{1,12}(\.\d{1,12})?", value) else 0


def _suites_root(suites):
    root = ET.Element("testsuites", name="queue_grade")
    for key in ("tests", "failures", "errors", "skipped"):
        root.set(key, str(sum(int(_attribute_number(suite, key)) for suite in suites)))
    root.set("time", f"{sum(_attribute_number(suite, 'time') for suite in suites):.3f}")
    root.extend(suites)
    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=False)


def junit(report):
    """JUnit XML: a testsuite for each submission, a testcase for each column."""
    report = shaped(report)
    text = _suites_root([junit_suite(report, r) for r in rows(report)])
    warning = f"<!-- {xml_text(unboxed(report)).replace('--', '- -')} -->" if unboxed(report) else ""
    return '<?xml version="1.0" encoding="UTF-8"?>' + warning + "\n" + text + "\n"


def merge_junit(texts):
    """One JUnit file of several, the suites in name order; a suite in two files is
    an error. Each text and attribute of the files is taken through xml_text."""
    suites = {}
    for text in texts:
        root = ET.fromstring(text)
        for element in root.iter():
            if any(visible(name) != name for name in [element.tag, *element.attrib]):
                raise ValueError(f"an element or attribute name that is not plain text: {terminal_text(element.tag)}")
            for key, value in element.attrib.items():
                element.set(key, xml_text(value, lines=True))
            element.text, element.tail = (None if part is None else xml_text(part, lines=True)
                                          for part in (element.text, element.tail))
        for suite in ([root] if root.tag == "testsuite" else root.iter("testsuite")):
            name = suite.get("name", "")
            if name in suites:
                raise ValueError(f"submission {terminal_text(name)} is in two JUnit files")
            suites[name] = suite
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + _suites_root([suites[n] for n in sorted(suites)]) + "\n"
