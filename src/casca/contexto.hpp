#pragma once
// O contexto do aplicativo: o que a casca precisa para abrir a janela, montado uma vez na
// partida e só lido depois: a página embutida, a política de conteúdo que a acompanha, a
// configuração da janela principal e o ícone.

#include "casca/tabela_recursos.hpp"
#include "nucleo/resultado.hpp"

#include <optional>
#include <string>
#include <vector>

namespace brivo::casca {

/// Uma janela com visão web, como a configuração e create_webview_window a descrevem (tamanhos
/// em pixels lógicos).
struct OpcoesJanela {
    std::string rotulo;
    /// Endereço da página dentro do aplicativo ("index.html?janela=diagnostico").
    std::string url = "index.html";
    std::string titulo;
    int largura = 800;
    int altura = 600;
    std::optional<int> largura_minima;
    std::optional<int> altura_minima;
    bool centralizar = false;
    bool redimensionavel = true;
    bool maximizavel = true;
    bool decorada = true;
    bool visivel = true;
};

struct ContextoAplicacao {
    const TabelaRecursos* tabela = nullptr;
    std::string politica_conteudo;
    OpcoesJanela janela_principal;
    /// Scripts postos em toda página (em todas as molduras), no fim do documento. O executável
    /// do aplicativo não põe nenhum; o de teste põe o roteiro que faz o papel do usuário.
    std::vector<std::string> scripts_extras;
    /// Só o executável de teste preenche: o manifesto num servidor de loopback e a AC dele, em
    /// PEM. Vazios, vale o endereço compilado e só as raízes embutidas; a chave pública é sempre
    /// a compilada.
    std::string endereco_atualizacao_teste;
    std::string raizes_atualizacao_teste_pem;
    /// Também só o de teste: o tempo, em segundos, abaixo da velocidade mínima que faz um
    /// download parado falhar (0 = o do atualizador, 30 s), para o teste não esperar meio minuto.
    unsigned segundos_parada_atualizacao_teste = 0;
};

/// A janela "main" da configuração: 480 x 600, mínimo 380 x 600, centrada, sem decoração,
/// redimensionável e não maximizável.
OpcoesJanela opcoes_janela_principal();

/// Monta o contexto sobre a tabela (que vive o processo todo). Falha quando a página não
/// decodifica: sem ela a janela não teria o que mostrar.
nucleo::Resultado<ContextoAplicacao> montar_contexto(const TabelaRecursos& tabela);

/// Roda montar_contexto numa thread com pilha de 8 MiB e espera por ela. Não criar a thread é
/// fatal ("unable to create thread with 8MiB stack"), como o resto da partida.
nucleo::Resultado<ContextoAplicacao> montar_contexto_em_thread(const TabelaRecursos& tabela);

}  // namespace brivo::casca
