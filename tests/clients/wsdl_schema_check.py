"""Checks the service's WSDL with libxml2: the WSDL is well-formed, its types compile as an XML
Schema, and the operation element of each given request validates against them.
Usage: wsdl_schema_check.py WSDL_URL REQUEST_FILE..."""
import sys
import urllib.request

from lxml import etree

SOAP_ENVELOPE = "http://schemas.xmlsoap.org/soap/envelope/"
WSDL = "http://schemas.xmlsoap.org/wsdl/"
SCHEMA = "http://www.w3.org/2001/XMLSchema"


def main():
    with urllib.request.urlopen(sys.argv[1]) as answer:
        definitions = etree.fromstring(answer.read())
    schemas = definitions.findall(f"{{{WSDL}}}types/{{{SCHEMA}}}schema")
    if len(schemas) != 1:
        sys.exit(f"expected one schema in the WSDL, found {len(schemas)}")
    schema = etree.XMLSchema(schemas[0])
    for name in sys.argv[2:]:
        body = etree.parse(name).getroot().find(f"{{{SOAP_ENVELOPE}}}Body")
        operation = body[0]
        if not schema.validate(operation):
            sys.exit(f"{name}: {schema.error_log}")
    print(f"schema of the WSDL: {len(sys.argv) - 2} requests valid")


main()
