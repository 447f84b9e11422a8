// Contagem de instruções e alocações da camada de mensagens nas duas mensagens de
// bench/dados (um INVITE com SDP e o 200 de um REGISTER). As instruções vêm do callgrind, que
// conta o mesmo número numa máquina ocupada ou não: bench/sip_instrucoes.sh roda este programa
// sob o callgrind coletando só dentro de medir() e divide pelo número de repetições. Sozinho,
// o programa imprime as alocações por operação.
//   bench_sip_instrucoes OPERACAO [REPETICOES]   OPERACAO: ler_invite, ler_200, escrever_invite,
//                                                escrever_200
#include "sip/pilha/analisador.hpp"
#include "sip/pilha/serializador.hpp"

#include "apoio/caminhos.hpp"
#include "contador_alocacoes.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using brivo::bench::alocacoes;

namespace {

using namespace brivo::sip::pilha;

std::string ler_arquivo(const char* nome) {
    std::ifstream f(brivo::teste::dir_fontes() + "/bench/dados/" + nome, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

/// O trecho medido: o callgrind coleta só dentro desta função (--toggle-collect).
__attribute__((noinline)) std::size_t medir(bool escrever, const std::string& bruto, const Mensagem& lida,
                                            int repeticoes) {
    std::size_t total = 0;
    for (int i = 0; i < repeticoes; ++i) {
        if (escrever) {
            total += serializar(lida).size();
        } else {
            auto m = analisar_mensagem(bruto);
            total += m.ok() ? m->cabecalhos.size() : 0;
        }
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s ler_invite|ler_200|escrever_invite|escrever_200 [repeticoes]\n", argv[0]);
        return 2;
    }
    std::string operacao = argv[1];
    int repeticoes = argc > 2 ? std::atoi(argv[2]) : 1000;
    bool invite = operacao.ends_with("invite");
    bool escrever = operacao.starts_with("escrever");
    auto bruto = ler_arquivo(invite ? "invite.sip" : "ok-register.sip");
    auto lida = analisar_mensagem(bruto);
    if (bruto.empty() || !lida.ok() || repeticoes <= 0) {
        std::fprintf(stderr, "mensagem de %s não foi lida\n", operacao.c_str());
        return 1;
    }
    auto antes = alocacoes();
    auto total = medir(escrever, bruto, *lida, repeticoes);
    auto por_operacao = static_cast<double>(alocacoes() - antes) / repeticoes;
    std::printf("%s: %d repetições, %.1f alocações por operação (%zu)\n", operacao.c_str(), repeticoes, por_operacao,
                total);
    return 0;
}
