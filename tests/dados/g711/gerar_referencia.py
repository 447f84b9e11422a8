#!/usr/bin/env python3
# Gera os vetores de referência G.711 dos testes a partir do módulo audioop do Python 3
# (implementação independente da nossa; existe até o Python 3.12). Rodado uma vez com
#   python3 -W ignore tests/dados/g711/gerar_referencia.py
# e os .bin ficam versionados. Todos little-endian:
#   alaw_codificado.bin, ulaw_codificado.bin: 65536 bytes, o byte de cada amostra de -32768 a 32767
#   alaw_decodificado.bin, ulaw_decodificado.bin: 256 amostras int16, a de cada byte de 0 a 255
import audioop
import os
import struct

aqui = os.path.dirname(os.path.abspath(__file__))
amostras = struct.pack("<65536h", *range(-32768, 32768))
bytes_todos = bytes(range(256))
saidas = {
    "alaw_codificado.bin": audioop.lin2alaw(amostras, 2),
    "ulaw_codificado.bin": audioop.lin2ulaw(amostras, 2),
    "alaw_decodificado.bin": audioop.alaw2lin(bytes_todos, 2),
    "ulaw_decodificado.bin": audioop.ulaw2lin(bytes_todos, 2),
}
for nome, dados in saidas.items():
    with open(os.path.join(aqui, nome), "wb") as f:
        f.write(dados)
