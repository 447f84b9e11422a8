// O Brivo Tui com janela: a partida do núcleo, os serviços da plataforma, o contexto do
// aplicativo (montado numa thread de 8 MiB de pilha) e o laço do GTK até o aplicativo sair.
// Argumentos brivotui:// vão à instância que já roda, ou a esta, como links abertos.

#include "app/identidade.hpp"
#include "app/partida.hpp"
#include "casca/aplicativo.hpp"
#include "casca/contexto.hpp"
#include "casca/tabela_recursos.hpp"
#include "diagnostico/log.hpp"
#include "plataforma/audio_pulse.hpp"
#include "plataforma/chaveiro_secret.hpp"
#include "plataforma/inicio_automatico_xdg.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

using namespace brivo;

namespace {

/// O que o WebKit carregaria e a página não usa, desligado antes do GTK e do contexto web (os
/// processos do WebKit herdam o ambiente); o que o usuário já definiu fica como está.
void aliviar_webkit() {
    // A página é pequena: o JavaScriptCore sem o compilador otimizador DFG (cerca de 6 MiB a
    // menos). Sem JIT nenhum seriam mais 6 MiB, mas a página entrada, parada no discador, passa
    // de 87 a 185 despertares por segundo (as consultas periódicas interpretadas e a coleta de
    // lixo), e o JIT fica.
    setenv("JSC_useDFGJIT", "false", 0);
    // A coleta de lixo marca na própria thread: o heap da página é de poucos MiB, e os ajudantes
    // paralelos (um por núcleo, sete numa máquina de oito) acordavam todos a cada coleta, que as
    // consultas periódicas disparam: 7 threads e uns 14 despertares por segundo a menos.
    setenv("JSC_numberOfGCMarkers", "1", 0);
    // Sem aceleração (a política da visão é NEVER) o desenho não passa por buffers DMA-BUF nem
    // pelo GL do GTK: menos memória e cinco threads do llvmpipe a menos.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GDK_GL", "disable", 0);
}

}  // namespace

int main(int argc, char** argv) {
    aliviar_webkit();
    app::Partida partida = app::iniciar_partida(stdout);

    std::optional<plataforma::InicioAutomaticoXdg> inicio;
    if (auto criado = plataforma::criar_inicio_automatico_xdg()) inicio.emplace(std::move(*criado));
    else LOG_WARN("app_tui_lib", "[diagnostico] início automático indisponível: {}", criado.erro());
    app::Ambiente& ambiente = *partida.ambiente;
    ambiente.servicos.chaveiro = std::make_shared<plataforma::ChaveiroSecret>(std::string(app::identificador_aplicativo));
    ambiente.servicos.audio = std::make_shared<plataforma::AudioPulse>(std::string(app::nome_aplicativo));
    ambiente.servicos.inicio_automatico = inicio ? &*inicio : nullptr;

    auto contexto = casca::montar_contexto_em_thread(casca::tabela_pagina());
    if (!contexto) {
        std::fputs(fmt::format("erro ao iniciar o Brivo Tui: {}\n", contexto.erro()).c_str(), stderr);
        app::encerrar_processo(partida, 101);
    }
#ifdef BRIVO_ROTEIRO_DE_TESTE
    // Só no executável dos testes: o roteiro (um arquivo JavaScript) que faz o papel do usuário
    // na página, pela mesma ponte.
    if (const char* roteiro = std::getenv("BRIVO_TUI_ROTEIRO")) {
        std::ifstream arquivo(roteiro, std::ios::binary);
        contexto->scripts_extras.emplace_back(std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>());
    }
    // E o servidor de atualização de loopback dos testes, com a AC (um arquivo PEM) que o
    // assina; a chave que confere os pacotes continua a compilada.
    const char* endereco = std::getenv("BRIVO_TUI_ROTEIRO_ATUALIZACAO");
    const char* autoridade = std::getenv("BRIVO_TUI_ROTEIRO_ATUALIZACAO_AC");
    if (endereco && autoridade) {
        std::ifstream arquivo(autoridade, std::ios::binary);
        contexto->endereco_atualizacao_teste = endereco;
        contexto->raizes_atualizacao_teste_pem.assign(std::istreambuf_iterator<char>(arquivo),
                                                      std::istreambuf_iterator<char>());
    }
    if (const char* parada = std::getenv("BRIVO_TUI_ROTEIRO_ATUALIZACAO_PARADA"))
        contexto->segundos_parada_atualizacao_teste = static_cast<unsigned>(std::strtoul(parada, nullptr, 10));
#endif
    int codigo;
    {
        casca::Aplicativo aplicativo(partida, std::move(*contexto));
        codigo = aplicativo.executar(argc, argv);
    }
    app::encerrar_processo(partida, codigo);
}
