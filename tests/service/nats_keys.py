"""A test's own NATS operator, accounts and users: ed25519 keys in the
nkey encoding (a kind byte, the key, a CRC-16 in base32) and the JWTs that
name them, signed as the servers check them, and the credentials file a
client reads (its user's JWT and seed). For servers in operator mode with
the accounts preloaded."""

import base64
import hashlib
import json
import os
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

KIND = {"operator": 14 << 3, "account": 0, "user": 20 << 3}
SEED = 18 << 3
NO_LIMITS = {"subs": -1, "data": -1, "payload": -1, "imports": -1, "exports": -1, "wildcards": True,
             "conn": -1, "leaf": -1}


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def b32(data):
    return base64.b32encode(data).decode().rstrip("=")


def b64(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


class Key:
    def __init__(self, kind):
        self.private = Ed25519PrivateKey.generate()
        raw = self.private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        body = bytes([KIND[kind]]) + raw
        self.public = b32(body + crc16(body).to_bytes(2, "little"))
        seed = self.private.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                                          serialization.NoEncryption())
        head = bytes([SEED | (KIND[kind] >> 5), (KIND[kind] & 31) << 3])
        self.seed = b32(head + seed + crc16(head + seed).to_bytes(2, "little"))


def jwt(signer, subject, name, nats):
    claims = {"iat": int(time.time()), "iss": signer.public, "name": name, "sub": subject.public, "nats": nats}
    claims["jti"] = b32(hashlib.sha256(json.dumps(claims, sort_keys=True).encode()).digest())
    head = b64(json.dumps({"typ": "JWT", "alg": "ed25519-nkey"}).encode())
    body = b64(json.dumps(claims).encode())
    return head + "." + body + "." + b64(signer.private.sign((head + "." + body).encode()))


class Operator:
    """An operator with a system account and one account with JetStream;
    server_settings() is what a server of it needs."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.key = Key("operator")
        self.system = Key("account")
        self.account = Key("account")
        self.system_jwt = jwt(self.key, self.system, "SYS",
                              {"limits": NO_LIMITS, "type": "account", "version": 2})
        limits = dict(NO_LIMITS, mem_storage=-1, disk_storage=-1, streams=-1, consumer=-1)
        self.account_jwt = jwt(self.key, self.account, "qos",
                               {"limits": limits, "type": "account", "version": 2})
        self.jwt_path = os.path.join(folder, "operator.jwt")
        with open(self.jwt_path, "w") as f:
            f.write(jwt(self.key, self.key, "test", {"type": "operator", "version": 2,
                                                     "system_account": self.system.public}))

    def server_settings(self):
        return ('operator: "%s"\nsystem_account: %s\nresolver: MEMORY\n'
                'resolver_preload: { %s: "%s", %s: "%s" }\n'
                % (self.jwt_path, self.system.public, self.account.public, self.account_jwt,
                   self.system.public, self.system_jwt))

    def user(self, name, publish, subscribe, signer=None):
        """A credentials file of a user of the account (signed by `signer`,
        the account's key by default), allowed those subjects."""
        user = Key("user")
        token = jwt(signer or self.account, user, name,
                    {"pub": {"allow": publish}, "sub": {"allow": subscribe}, "subs": -1, "data": -1,
                     "payload": -1, "type": "user", "version": 2})
        path = os.path.join(self.folder, name + ".creds")
        with open(path, "w") as f:
            f.write("-----BEGIN NATS USER JWT-----\n%s\n------END NATS USER JWT------\n\n"
                    "-----BEGIN USER NKEY SEED-----\n%s\n------END USER NKEY SEED------\n" % (token, user.seed))
        os.chmod(path, 0o600)
        return path, user.seed
