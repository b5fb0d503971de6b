"""The client checks (client_checks.py) through zeep, built from the service's WSDL with zeep's
default settings. Usage: zeep_client.py WSDL_URL DEVICE_NAME"""
import sys

import zeep

from client_checks import run_checks


def main():
    service = zeep.Client(sys.argv[1]).service

    def call(net_id, group, count, read_length, pwr_data):
        # zeep encodes and decodes base64Binary itself.
        answer = service.ReadWrite(netId=net_id, nPort=851, indexGroup=group, indexOffset=count,
                                   cbRdLen=read_length, pwrData=pwr_data)
        if not isinstance(answer, bytes):
            sys.exit(f"ppRdData: got {type(answer).__name__} {answer!r}, wanted bytes")
        return answer

    def fault_of(error):
        if isinstance(error, zeep.exceptions.Fault):
            return error.code, error.message
        return None

    run_checks(call, fault_of, sys.argv[2])
    print("zeep: device name, write, read-back, empty netId and fault as expected")


main()
