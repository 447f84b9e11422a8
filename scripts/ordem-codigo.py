#!/usr/bin/env python3
"""Gera a ordem das seções de código do executável (cmake/ordem_codigo.txt) a partir de perfis do
callgrind de um processo que partiu, registrou e fez uma chamada.

   scripts/ordem-codigo.py EXECUTAVEL callgrind.out... > cmake/ordem_codigo.txt

O núcleo mapeia de uma vez a janela de 64 kB em volta de cada página de código tocada; com as
funções que rodam espalhadas pelo executável, quase todas as janelas são tocadas e o código
inteiro fica residente. Com as que rodaram juntas no começo, o resto nem chega à memória.

Os perfis saem com `valgrind --tool=callgrind --demangle=no` no lugar do executável (ver a seção
Desempenho do README). Cada função que rodou vira a seção onde o -ffunction-sections a pôs:
.text.NOME; os inicializadores estáticos e o main em .text.startup, as partes frias (.cold) em
.text.unlikely; os construtores e destrutores completos (C1, D1) ficam na seção dos de base (C2, D2).
"""
import re
import sys


def funcoes_executadas(executavel, arquivos):
    nomes = set()
    for arquivo in arquivos:
        objetos, funcoes, objeto = {}, {}, None
        with open(arquivo, errors='replace') as f:
            for linha in f:
                linha = linha.rstrip('\n')
                # Nomes comprimidos: "(id) nome" na primeira vez, "(id)" nas seguintes.
                m = re.match(r'(ob|cob|fn|cfn)=(?:\((\d+)\))? ?(.*)$', linha)
                if not m:
                    continue
                chave, ident, nome = m.groups()
                tabela = objetos if chave in ('ob', 'cob') else funcoes
                if ident and nome:
                    tabela[ident] = nome
                valor = tabela.get(ident, nome) if ident else nome
                if chave == 'ob':
                    objeto = valor
                elif chave == 'fn' and objeto and objeto.endswith(executavel):
                    nomes.add(re.sub(r"'\d+$", '', valor))  # 'N: recursão, no callgrind
    return nomes


def secoes(nomes):
    saida, vistas = [], set()
    for nome in sorted(nomes):
        if not nome or nome.startswith(('(', '0x')):
            continue
        if nome.endswith('.cold'):
            base, prefixo = nome[:-len('.cold')], '.text.unlikely.'
        elif nome.startswith('_GLOBAL__sub_I') or nome == 'main':
            base, prefixo = nome, '.text.startup.'
        else:
            base, prefixo = nome, '.text.'
        alternativa = re.sub(r'D1(?=E)', 'D2', re.sub(r'C1(?=[EI])', 'C2', base))
        for s in (prefixo + base, prefixo + alternativa):
            if s not in vistas:
                vistas.add(s)
                saida.append(s)
    return saida


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    executavel = '/' + sys.argv[1].rsplit('/', 1)[-1]
    for s in secoes(funcoes_executadas(executavel, sys.argv[2:])):
        print(s)


if __name__ == '__main__':
    main()
