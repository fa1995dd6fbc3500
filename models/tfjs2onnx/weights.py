"""The weights of a TFJS graph model: the manifest's entries, in order, are
packed back to back across the shard files; quantised entries are expanded
to their original dtype here (float16 directly, uint8/uint16 as
value * scale + min)."""
import os

import numpy as np

_DTYPES = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}
_QUANT = {"uint8": np.uint8, "uint16": np.uint16, "float16": np.float16}


class WeightError(Exception):
    pass


def load(manifest, folder):
    """Returns {name: numpy array} for every entry of the weights manifest."""
    out = {}
    for group in manifest:
        data = b"".join(_read(os.path.join(folder, p)) for p in group["paths"])
        offset = 0
        for entry in group["weights"]:
            name, shape, dtype = entry["name"], [int(d) for d in entry["shape"]], entry["dtype"]
            if dtype not in _DTYPES:
                raise WeightError(f"weight {name}: dtype {dtype} is not supported")
            count = int(np.prod(shape)) if shape else 1
            quant = entry.get("quantization")
            stored = _QUANT.get(quant["dtype"]) if quant else _DTYPES[dtype]
            if stored is None:
                raise WeightError(f"weight {name}: quantisation {quant['dtype']} is not supported")
            size = count * np.dtype(stored).itemsize
            if offset + size > len(data):
                raise WeightError(f"weight {name}: the shards end before its {size} bytes")
            raw = np.frombuffer(data, dtype=np.dtype(stored).newbyteorder("<"), count=count, offset=offset)
            offset += size
            if quant and quant["dtype"] in ("uint8", "uint16"):
                if "zeroPoint" in quant and "min" not in quant:
                    values = (raw.astype(np.float64) - quant["zeroPoint"]) * quant["scale"]
                else:
                    values = raw.astype(np.float64) * quant["scale"] + quant["min"]
            else:
                values = raw
            out[name] = np.asarray(values, dtype=_DTYPES[dtype]).reshape(shape)
        if offset != len(data):
            raise WeightError(f"weight shards {group['paths']}: {len(data) - offset} bytes left over")
    return out


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise WeightError(f"cannot read weight shard {path}: {e.strerror}")
