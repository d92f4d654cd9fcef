#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a copy of a Qt translation template whose every message is translated into its own
# source text between the marks "⟦" and "⟧", for tests that look for untranslated texts.
# Usage: pseudo-translate.py TEMPLATE.ts OUT.ts
import sys
import xml.etree.ElementTree as ET

tree = ET.parse(sys.argv[1])
for message in tree.iter("message"):
    source = message.find("source").text or ""
    translation = message.find("translation")
    translation.attrib.pop("type", None)
    translation.text = "\u27e6" + source + "\u27e7"
tree.getroot().set("language", "en_ZZ")
tree.write(sys.argv[2], encoding="utf-8", xml_declaration=True)
