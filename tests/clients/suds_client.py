"""The client checks (client_checks.py) through suds, built from the service's WSDL with suds's
default settings; suds must not complain of any answer. Usage: suds_client.py WSDL_URL
DEVICE_NAME"""
import base64
import logging
import sys

from suds import WebFault
from suds.client import Client

from client_checks import expect, run_checks


class Complaints(logging.Handler):
    """Whatever suds logs as a warning or worse about the answers it reads."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.texts = []

    def emit(self, record):
        self.texts.append(record.getMessage())


def main():
    complaints = Complaints()
    logging.getLogger("suds").addHandler(complaints)
    service = Client(sys.argv[1]).service

    def call(net_id, group, count, read_length, pwr_data):
        # suds hands base64Binary over as its text, both ways.
        answer = service.ReadWrite(netId=net_id, nPort=851, indexGroup=group, indexOffset=count,
                                   cbRdLen=read_length,
                                   pwrData=base64.b64encode(pwr_data).decode())
        if not isinstance(answer, str):
            sys.exit(f"ppRdData: got {type(answer).__name__} {answer!r}, wanted its text")
        return base64.b64decode(answer)

    def fault_of(error):
        if isinstance(error, WebFault):
            return error.fault.faultcode, error.fault.faultstring
        return None

    run_checks(call, fault_of, sys.argv[2])
    # suds expects a fault with 500; the service answers every call with 200, which suds
    # reports as a warning. Anything else it complains of is an answer it could not read.
    others = [text for text in complaints.texts if "unexpected HTTP status code 200" not in text]
    expect("suds's complaints", others, [])
    print("suds: device name, write, read-back, empty netId and fault as expected")


main()
