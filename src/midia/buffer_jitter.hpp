#pragma once
// O buffer de jitter da recepção: pacotes entram na ordem em que chegam, um quadro sai a cada
// tique de 20 ms. Objeto puro (pacote entra, tique sai): nenhum relógio, nenhum socket, nenhuma
// trava; quem o usa o mantém num strand só.

#include "midia/quadro.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace brivo::midia {

class BufferJitter {
public:
    /// No máximo isto espera no buffer (240 ms de pacotes de 20 ms); além, o mais antigo sai.
    static constexpr std::size_t capacidade = 12;
    /// Quadros que se juntam antes de tocar, no começo e depois de cada esvaziamento (60 ms).
    static constexpr std::size_t pre_buffer = 3;
    /// A profundidade de regime, contada na hora de tirar: a do pré-buffer.
    static constexpr std::size_t profundidade_alvo = pre_buffer;
    /// Tiques (1 s) em que o buffer precisa ficar sempre acima do alvo para ser aparado. Um
    /// pacote atrasado baixa a profundidade por um tique e a janela não apara; o que sobra a
    /// janela inteira é atraso que não iria embora sozinho (par com o relógio adiantado, rajada
    /// depois de um buraco na rede, tique que ficou para trás).
    static constexpr std::size_t janela_aparo = 50;

    /// Além disto à frente do maior número visto, o pacote não é perda no caminho: é um salto.
    static constexpr std::uint16_t max_dropout = 3000;
    /// Até isto atrás do maior número visto, o pacote é só atrasado ou repetido; além, um salto.
    static constexpr std::uint16_t max_misorder = 100;

    /// Um pacote aceito do fluxo `ssrc`. Um SSRC diferente do anterior é um fluxo novo (a
    /// central trocou a origem do áudio: transferência, música de espera), que começa num
    /// número de sequência qualquer: o buffer recomeça do zero para ele. Os contadores ficam.
    /// Com o mesmo SSRC, um salto (mais de `max_dropout` à frente ou de `max_misorder` atrás)
    /// só recomeça o buffer quando o pacote seguinte ao do salto confirma a sequência nova; um
    /// pacote solto lá longe é descartado e não move a hora de tocar.
    void inserir(std::uint32_t ssrc, std::uint16_t sequencia, Quadro quadro);

    /// O quadro deste tique, ou nada (pré-buffer ou vazio: o alto-falante toca silêncio). Ao fim
    /// de cada `janela_aparo` tiques tocando, se o buffer nunca teve menos que
    /// `profundidade_alvo` + k quadros, os k mais antigos saem (contados em `descartados`).
    std::optional<Quadro> retirar();

    /// Números pulados na hora de tocar.
    std::uint64_t perdidos() const { return perdidos_; }
    /// Pacotes que chegaram depois da sua vez.
    std::uint64_t atrasados() const { return atrasados_; }
    /// Pacotes recebidos duas vezes (fica a primeira cópia).
    std::uint64_t duplicados() const { return duplicados_; }
    /// Quadros aceitos que nunca tocarão: além da capacidade, aparados de volta ao alvo,
    /// jogados fora ao recomeçar o fluxo, ou pacotes soltos depois de um salto.
    std::uint64_t descartados() const { return descartados_; }

    std::size_t tamanho() const { return quadros_.size(); }
    bool aguardando() const { return aguardando_; }

    /// Uma linha para log e testes: estado, próximo número, números à espera, contadores.
    std::string descrever() const;

private:
    /// O número estendido (com os ciclos) de um pacote dentro da janela; vazio quando ele é
    /// de antes do começo do fluxo.
    std::optional<std::uint64_t> estender_sequencia(std::uint16_t s);
    void guardar(std::uint16_t sequencia, Quadro quadro);
    void recomecar();
    /// Tira os `n` quadros mais antigos, contando-os como descartados; o próximo a tocar passa
    /// a ser o que vem depois deles.
    void descartar_mais_antigos(std::size_t n);
    void aparar(std::size_t profundidade);

    /// O primeiro pacote depois de um salto, à espera do seguinte que confirme a sequência nova.
    struct Candidato {
        std::uint16_t sequencia;
        Quadro quadro;
    };

    bool proximo_definido_ = false;
    std::uint64_t proximo_ = 0;
    std::map<std::uint64_t, Quadro> quadros_;
    std::uint64_t ciclos_ = 0;
    std::uint64_t perdidos_ = 0;
    std::uint64_t atrasados_ = 0;
    std::uint64_t duplicados_ = 0;
    std::uint64_t descartados_ = 0;
    /// A menor profundidade vista nos tiques da janela de aparo em curso.
    std::size_t minimo_janela_ = capacidade;
    std::size_t tiques_janela_ = 0;
    bool tem_ultimo_ = false;
    std::uint16_t ultimo_seq_ = 0;
    bool aguardando_ = true;
    std::optional<std::uint32_t> ssrc_;
    std::optional<Candidato> candidato_;
};

}  // namespace brivo::midia
